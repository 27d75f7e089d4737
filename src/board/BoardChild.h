#pragma once

// The board's own process ("--board-process", started by the tray app only):
// the board window and Qt WebEngine, apart from the tray app so that closing
// the window gives their memory back. It reads the app's requests on standard
// input and answers on standard output (BoardChannel); it ends when its window
// closes, when its input ends and when the app dies. It never takes the
// single-instance lock and shows no tray icon.
namespace BoardChild {

int main(int argc, char** argv);

} // namespace BoardChild
