#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <optional>

class Report;
struct CommandLine;

// The offline self-test: fixed suites of checks over the components, on data
// the run makes itself, one report line per check on standard output.
namespace SelfTest {

// The "--selftest" mode of the executable: an offscreen application object (fonts
// and images need one), the run on a worker thread while the main thread waits,
// and the exit status: 0 all passed, 1 a check failed, 2 the run was refused.
// ZELVAN_SELFTEST_BREAK=mix hands the mixer nothing to mix, to show that a
// broken component turns its check red.
int main(int argc, char** argv, const CommandLine& line);

// The whole run; needs a QGuiApplication. Blocking.
int run(const CommandLine& line);

// Reports one check through the run's report.
void check(bool ok, const QString& name, const QString& detail = {});
Report& report();

// Runs `start` on the main thread, whose event loop runs while the self-test
// works, and waits until it calls `finished` there (work through the worker
// answers on the main thread). On the main thread itself it runs its loop
// meanwhile.
void onMain(const std::function<void(std::function<void()> finished)>& start);

// The readable description of whatever was thrown.
QString describe(const std::exception& e);

} // namespace SelfTest
