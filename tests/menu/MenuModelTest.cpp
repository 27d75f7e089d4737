// The menu model: its action table, the fold state kept in the settings
// store, and the keyboard selection.
#include "menu/MenuModel.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// Members are built in declaration order, so the temporary directory exists before its file path
// is taken and the store opens that path, and each test starts from an empty store.
class MenuModelTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("defaults.conf");
    Settings::Store store{path};
};

TEST_F(MenuModelTest, FoldStateComesFromTheStoreAndIsWrittenBack)
{
    // With nothing stored, the up-next section reads as open, and a stored value that is not a
    // boolean reads the same way.
    EXPECT_TRUE(MenuModel(store).upNextOpen()); // nothing stored

    store.setValue(MenuModel::upNextKey, "folded");
    EXPECT_TRUE(MenuModel(store).upNextOpen()) << "not a boolean: as if absent";

    MenuModel m(store);
    m.setUpNextOpen(false);
    // Read by another reader of the same file: written at once.
    Settings::Store other(path);
    // setUpNextOpen writes through at once, so a second store on the same file reads the string
    // false and a model built on it starts folded.
    EXPECT_EQ(other.value(MenuModel::upNextKey).toString(), "false");
    EXPECT_FALSE(MenuModel(other).upNextOpen());
}

TEST_F(MenuModelTest, ActKeepsFirstPlaceAndTheLastAction)
{
    MenuModel m(store);
    QStringList ran;
    m.begin();
    EXPECT_EQ(m.act("a", [&] { ran << "a1"; }), "a");
    m.act("b", [&] { ran << "b"; });
    // A repeated id keeps the place it first took in the order, but its new function replaces the
    // old one, so performing a runs only a2.
    m.act("a", [&] { ran << "a2"; });
    EXPECT_EQ(m.order(), QStringList({"a", "b"}));
    m.perform("a", true);
    EXPECT_EQ(ran, QStringList({"a2"}));

    m.begin();
    EXPECT_TRUE(m.order().isEmpty());
    EXPECT_TRUE(m.actions().isEmpty());
}

TEST_F(MenuModelTest, PerformClosesFirstUnlessKeptOpenAndIgnoresUnknownIds)
{
    MenuModel m(store);
    QStringList log;
    m.close = [&] { log << "close"; };
    m.begin();
    m.act("go", [&] { log << "go"; });
    m.commit({});

    // An unknown id does nothing, not even close. A known id calls close before its action unless
    // the second argument keeps the menu open.
    m.perform("nope");
    EXPECT_TRUE(log.isEmpty());
    m.perform("go");
    EXPECT_EQ(log, QStringList({"close", "go"}));
    log.clear();
    m.perform("go", true);
    EXPECT_EQ(log, QStringList({"go"}));
}

TEST_F(MenuModelTest, AnActionMayRebuildTheTableItRunsFrom)
{
    MenuModel m(store);
    int runs = 0;
    m.begin();
    m.act("rebuild", [&] {
        ++runs;
        m.begin();
        m.act("other", [] {});
        m.commit({});
    });
    // The action replaces the table it is run from, yet it runs once and leaves only the new
    // table.
    m.perform("rebuild");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(m.order(), QStringList({"other"}));
}

TEST_F(MenuModelTest, CommitDropsOnlyAStaleSelection)
{
    MenuModel m(store);
    m.begin();
    m.act("a", [] {});
    m.act("todo.x", [] {});
    m.commit({});
    m.setUpNextOpen(false);
    m.setSelected("todo.x");
    m.begin();
    m.act("a", [] {});
    m.act("todo.x", [] {});
    m.commit({});
    EXPECT_EQ(m.selected(), "todo.x") << "still registered, though folded away";

    // The selection survives a commit while its id is still registered, and a commit without that
    // id clears it.
    m.begin();
    m.act("a", [] {});
    m.commit({});
    EXPECT_EQ(m.selected(), std::nullopt);
}

TEST_F(MenuModelTest, VisibleOrderAndMove)
{
    MenuModel m(store);
    m.begin();
    for (const char* id : {"rec", "todo.ws.1", "upnext.toggle", "f.quit"})
        m.act(id, [] {});
    m.commit({});

    EXPECT_EQ(m.visibleOrder(), QStringList({"rec", "todo.ws.1", "upnext.toggle", "f.quit"}));
    m.setUpNextOpen(false);
    EXPECT_EQ(m.visibleOrder(), QStringList({"rec", "upnext.toggle", "f.quit"}));

    struct Step {
        std::optional<QString> from;
        int delta;
        QString to;
    };
    const Step steps[] = {
        {std::nullopt, 1, "rec"},    {std::nullopt, -1, "f.quit"}, {std::nullopt, 0, "f.quit"}, {"f.quit", 1, "f.quit"},
        {"rec", -1, "rec"},          {"rec", 2, "f.quit"},         {"rec", 9, "f.quit"},        {"todo.ws.1", 1, "rec"},
        {"todo.ws.1", -1, "f.quit"}, {"upnext.toggle", -1, "rec"},
    };
    for (const Step& s : steps) {
        m.setSelected(s.from);
        m.move(s.delta);
        EXPECT_EQ(m.selected(), s.to) << (s.from ? s.from->toStdString() : "none") << " by " << s.delta;
    }

    MenuModel empty(store);
    empty.move(1);
    EXPECT_EQ(empty.selected(), std::nullopt);
}

} // namespace
