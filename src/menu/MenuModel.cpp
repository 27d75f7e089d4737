/*
 * Holds the table of ids and actions that a rebuild fills (begin, act, commit), a keyboard
 * selection that moves through that table's order, and the view flags. Most setters emit a signal
 * only on a real change; the "Up next" fold always emits and writes to the store. perform() looks
 * up an id, closes unless told to stay open, and then runs a copy of its action. move() walks
 * visibleOrder(), which leaves out to-do ids while the fold is shut.
 */
#include "menu/MenuModel.h"

namespace {

// Only a stored boolean counts; anything else is as if nothing were stored.
std::optional<bool> storedBool(const QVariant& v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // An INI file gives its booleans back as these two texts.
    if (v.typeId() == QMetaType::QString) {
        if (v.toString() == QLatin1String("true"))
            return true;
        if (v.toString() == QLatin1String("false"))
            return false;
    }
    // Any other type or text, such as "1" or "yes", gives nullopt.
    return std::nullopt;
}

bool isTodo(const QString& id)
{
    // A prefix test: these are the ids hidden while "Up next" is folded.
    return id.startsWith(QLatin1String("todo."));
}

} // namespace

MenuModel::MenuModel(Settings::Store& store, QObject* parent)
    : QObject(parent)
    , store_(store)
    , upNextOpen_(storedBool(store.value(upNextKey)).value_or(true))
{
}

void MenuModel::setSelected(const std::optional<QString>& id)
{
    // Optional comparison, so clearing an already empty selection emits nothing.
    if (id == selected_)
        return;
    selected_ = id;
    emit selectedChanged();
}

void MenuModel::setUpNextOpen(bool open)
{
    // No equality guard: every call emits and writes through, even with an unchanged value.
    upNextOpen_ = open;
    emit upNextOpenChanged();
    store_.setValue(upNextKey, open);
}

void MenuModel::setShown(bool shown)
{
    if (shown == shown_)
        return;
    shown_ = shown;
    emit shownChanged();
}

void MenuModel::setContentHeight(qreal height)
{
    if (height == contentHeight_)
        return;
    contentHeight_ = height;
    emit contentHeightChanged();
}

void MenuModel::begin()
{
    actions_.clear();
    order_.clear();
}

QString MenuModel::act(const QString& id, Action action)
{
    // Only a first registration appends, so a duplicate keeps its first position while the insert
    // replaces its action.
    if (!actions_.contains(id))
        order_.append(id);
    actions_.insert(id, std::move(action));
    return id;
}

void MenuModel::commit(const MenuState& state)
{
    s_ = state;
    emit stateChanged();
    // stateChanged goes out first; clearing the stale selection then emits selectedChanged.
    if (selected_ && !actions_.contains(*selected_))
        setSelected(std::nullopt);
}

void MenuModel::perform(const QString& id, bool keepOpen)
{
    const auto found = actions_.constFind(id);
    if (found == actions_.cend())
        return;
    // A copy: closing or the action itself may rebuild the table.
    const Action action = *found;
    if (!keepOpen)
        close();
    // An empty action may be registered; performing it only closes.
    if (action)
        action();
}

QStringList MenuModel::visibleOrder() const
{
    if (upNextOpen_)
        return order_;
    QStringList visible;
    for (const QString& id : order_) {
        if (!isTodo(id))
            visible.append(id);
    }
    return visible;
}

void MenuModel::move(int delta)
{
    const QStringList visible = visibleOrder();
    if (visible.isEmpty())
        return;
    // With 5 visible ids and nothing selected (or a selection now hidden), Down starts from -1 and
    // lands on 0, Up starts from 5 and lands on 4; from index 4, Down clamps 5 back to 4.
    qsizetype at = selected_ ? visible.indexOf(*selected_) : -1;
    if (at < 0)
        at = delta <= 0 ? visible.size() : -1;
    at = std::clamp<qsizetype>(at + delta, 0, visible.size() - 1);
    setSelected(visible[at]);
}
