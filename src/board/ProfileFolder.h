#pragma once

#include <QString>

class Worker;

// The board profile's folder, as the tray app sees it: after a sign-out, all of
// it (cookies, storage, cache and history of every site the pages reached) goes
// once no board process uses it. Main thread of the tray app.
namespace ProfileFolder {

// The folder is to go: a mark in it, so that a crash of the app before then
// does not keep it. Nothing when there is no folder.
void markSignedOut(const QString& chosen = {});
// Whether the folder carries that mark.
bool marked(const QString& chosen = {});

// A marked folder goes: moved aside at once, so that the next board process
// starts on an empty one, and removed on the worker's local lane, with anything
// an earlier run moved aside. Only while no board process runs.
void clearIfMarked(Worker& worker, const QString& chosen = {});

} // namespace ProfileFolder
