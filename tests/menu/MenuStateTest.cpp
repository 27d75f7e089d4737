// The menu's text dump, line by line, for the states the popover can be in.
#include "menu/MenuState.h"

#include <gtest/gtest.h>

namespace {

using Rec = MenuState::Rec;

// Builds a default state and applies one change to it, so that each case can be written inline in
// the table.
MenuState with(std::function<void(MenuState&)> change)
{
    MenuState s;
    change(s);
    return s;
}

struct Golden {
    const char* name;
    MenuState state;
    const char* text;
};

TEST(MenuStateDump, GoldenTexts)
{
    // The default state dumps the title, a blank status line, the record button with its shortcut
    // and hint, a blank line and the UP NEXT header with its count. Elapsed seconds are truncated:
    // 3725.9 is 1 hour 2 minutes 5 seconds and shows as 1:02:05, 59.9 shows as 0:59, and a
    // negative value shows as 0:00. A count of one takes the singular.
    const Golden cases[] = {
        {"default", MenuState(),
         "Zelvan\n"
         "  \n"
         "[Kick in Ctrl+Alt+R]\n"
         "  records screen & audio\n"
         "  \n"
         "// UP NEXT (0)\n"},
        {"over an hour, fraction dropped", with([](MenuState& s) { s.rec = Rec::recording(3725.9, 12, 3, true); }),
         "Zelvan\n"
         "  \n"
         "[● Zelvan active 1:02:05 · recording screen & audio · 12 shots · 3 pins — Wrap up]\n"
         "  \n"
         "// UP NEXT (0)\n"},
        {"under a minute", with([](MenuState& s) { s.rec = Rec::recording(59.9, 0, 0, false); }),
         "Zelvan\n  \n[● Zelvan active 0:59 · recording screen & audio · 0 shots · 0 pins — Wrap up]\n  \n"
         "// UP NEXT (0)\n"},
        {"negative elapsed", with([](MenuState& s) { s.rec = Rec::recording(-5, 1, 1, false); }),
         "Zelvan\n  \n[● Zelvan active 0:00 · recording screen & audio · 1 shot · 1 pin — Wrap up]\n  \n"
         "// UP NEXT (0)\n"},
        {"starting and the board row", with([](MenuState& s) {
             // A sub value joins the name after a dash, and the status fills the line under it.
             s.name = "Dana";
             s.sub = "Acme";
             s.status = "signed in";
             // Starting replaces the record button with its own line. The board row appears
             // because openBoard is set, while recID prints nothing.
             s.rec = Rec::starting();
             s.openBoard = "board";
             s.recID = "rec";
         }),
         "Dana — Acme\n  signed in\n[Kicking in…]\n[Open board Ctrl+O]\n  \n// UP NEXT (0)\n"},
        {"saving, quick row and note", with([](MenuState& s) {
             // The quick row takes the blank line's place with its items joined by a bar, and ⌥⌘
             // prints as Ctrl+Alt. The note follows the UP NEXT header, while the toggle and
             // refresh ids print nothing.
             s.rec = Rec::saving();
             s.quick = {{"q.pin", "Add pin", false, "⌥⌘P"}, {"q.voice", "Voice"}};
             s.upNextNote = "sign in to see your to-dos";
             s.upNextToggle = "upnext.toggle";
             s.upNextRefresh = "upnext.refresh";
         }),
         "Zelvan\n  \n[Saving session…]\n  Add pin Ctrl+Alt+P | Voice\n"
         "// UP NEXT (0) — sign in to see your to-dos\n"},
        {"attention cards", with([](MenuState& s) {
             s.rec = Rec::saving();
             // A card prints its tone label in capitals, then its title and any detail after a
             // dash. Its buttons follow indented, with the one flagged true marked, and neither
             // the open id nor the button shortcuts print.
             s.attention = {
                 {"a1",
                  "call",
                  ZVChip::Tone::accent,
                  "Zoom is using the mic",
                  std::nullopt,
                  "open.a1",
                  {{"a1.yes", "Kick in", true, "⌘K"}, {"a1.no", "Not now"}}},
                 {"a2", "Review ready", ZVChip::Tone::plain, "Weekly sync", QString("2 suggestions")},
             };
         }),
         "Zelvan\n  \n[Saving session…]\n  \n"
         "[ CALL ] Zoom is using the mic\n"
         "    ▸ Kick in\n"
         "      Not now\n"
         "[ REVIEW READY ] Weekly sync — 2 suggestions\n"
         "// UP NEXT (0)\n"},
        {"to-dos, work day, projects and footer", with([](MenuState& s) {
             s.rec = Rec::saving();
             // A busy to-do is marked and its due text does not print, its start and done ids each
             // become a bracketed button, and an untitled group prints a blank indented line.
             s.upNextCount = 3;
             s.groups = {
                 {"Acme",
                  {{"todo.a.1", "Ship it", true, "due today", std::nullopt, "todo.a.1.done"},
                   {"todo.a.2", "Write notes", false, std::nullopt, "todo.a.2.start", "todo.a.2.done"}}},
                 {"", {{"todo.-.3", "Call Bo", false, std::nullopt, std::nullopt, "todo.-.3.done"}}},
             };
             s.workday = MenuState::Workday{"Today 3h 10m", MBtn{"wd.end", "End my day"}};
             s.projects = {{"p.1", "Acme", "lead"}, {"p.2", "Side", std::nullopt}};
             s.newProject = "p.new";
             // Footer rows print their label and shortcut but not their second string.
             s.footer = {{{"f.settings", "Settings…", false, "⌘,"}, "gearshape"},
                         {{"f.quit", "Quit Zelvan", false, "⌘Q"}, "power"},
                         {{"f.help", "Help"}, "book"}};
         }),
         "Zelvan\n  \n[Saving session…]\n  \n"
         "// UP NEXT (3)\n"
         "  Acme\n"
         "    ▶ Ship it  [Done]\n"
         "    Write notes  [Start]  [Done]\n"
         "  \n"
         "    Call Bo  [Done]\n"
         "Today 3h 10m  [End my day]\n"
         "// PROJECTS\n"
         "  Acme · lead\n"
         "  Side\n"
         "Settings…  Ctrl+,\n"
         "Quit Zelvan  Ctrl+Q\n"
         "Help\n"},
        {"work day without button, new project alone", with([](MenuState& s) {
             s.rec = Rec::saving();
             // With no projects the PROJECTS header is left out even though newProject is set, and
             // a work day with no button prints its text alone.
             s.workday = MenuState::Workday{"Not tracking"};
             s.newProject = "p.new";
         }),
         "Zelvan\n  \n[Saving session…]\n  \n// UP NEXT (0)\nNot tracking\n"},
    };
    for (const Golden& c : cases)
        EXPECT_EQ(c.state.dump().toStdString(), c.text) << c.name;
}

TEST(MenuStateDump, TheArgumentNeverChangesTheText)
{
    MenuState s;
    s.footer = {{{"f.quit", "Quit Zelvan", false, "⌘Q"}, "power"}};
    // Arguments passed to dump, a selected id included, leave the text as it is without them.
    EXPECT_EQ(s.dump({{"selected", "f.quit"}, {"anything", "else"}}), s.dump());
}

} // namespace
