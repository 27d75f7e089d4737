/*
 * Turns the program's arguments into a CommandLine or a refusal message. A table gives each option
 * whether it takes a value and which switch it requires; parse walks the words once, keeping links
 * that pass isLink and the first value of each option. It then checks pairings and URLs, clamps
 * numeric values, and picks a single mode by a fixed priority. A hidden board-process switch is
 * recognised only for the program's own caller and must be the only argument.
 */
#include "core/CommandLine.h"

#include "core/Log.h"

#include <cmath>

namespace {

enum class Takes { nothing, value, optionalValue };

struct Option {
    const char* name;
    Takes takes;
    const char* value;    // what the value is, for the message when it is missing
    const char* goesWith; // the switch it only makes sense with
};

// The goesWith check walks this table in order, so the first offending option here is the one
// reported.
constexpr Option options[] = {
    {"--selftest", Takes::nothing, nullptr, nullptr},
    {"--out", Takes::value, "a folder", "--selftest"},
    {"--server", Takes::value, "a URL", "--selftest"},
    {"--key", Takes::value, "a key", "--selftest"},
    {"--platform", Takes::value, "a URL", "--selftest"},
    {"--todo-actions", Takes::nothing, nullptr, "--selftest"},
    {"--expect-app-paths", Takes::nothing, nullptr, "--selftest"},
    {"--make-iconset", Takes::value, "a folder", nullptr},
    {"--render-previews", Takes::value, "a folder", nullptr},
    {"--rec-test", Takes::optionalValue, nullptr, nullptr},
    {"--board-check", Takes::optionalValue, nullptr, nullptr},
    {"--sign-in", Takes::nothing, nullptr, nullptr},
    {"--retry-pending", Takes::nothing, nullptr, nullptr},
    {"--preview", Takes::nothing, nullptr, nullptr},
    {"--wrap", Takes::nothing, nullptr, "--preview"},
    {"--ui-check", Takes::nothing, nullptr, nullptr},
    {"--dump-menu", Takes::nothing, nullptr, nullptr},
    {"--dump-menu-delay", Takes::value, "a number of seconds", "--dump-menu"},
    {"--help", Takes::nothing, nullptr, nullptr},
    {"-h", Takes::nothing, nullptr, nullptr},
};

// The tray app's own: never in the usage, and alone on its command line.
constexpr Option boardProcess = {"--board-process", Takes::nothing, nullptr, nullptr};

// The board-process switch is found only for thisProgram; parse's check of a following word uses
// the default caller, so that switch is not an option there.
const Option* find(const QString& word, CommandLine::Caller caller = CommandLine::Caller::anyone)
{
    for (const Option& o : options)
        if (word == QLatin1String(o.name))
            return &o;
    if (caller == CommandLine::Caller::thisProgram && word == QLatin1String(boardProcess.name))
        return &boardProcess;
    return nullptr;
}

bool hasControl(const QString& text)
{
    // A word holds a control character when Log::oneLine would change it.
    return Log::oneLine(text) != text;
}

// A word shown back to the user, on one line.
QString quoted(const QString& word)
{
    // Keeps the first 80 characters and marks a cut with an ellipsis inside the quotes.
    return u'\'' + Log::oneLine(word.left(80)) + (word.size() > 80 ? QStringLiteral("…'") : QStringLiteral("'"));
}

// A web address the self-test can call: http or https with a host.
bool webAddress(const QString& text)
{
    // The host must be non-empty, so e.g. "https:" alone is refused.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

// A number of seconds that makes sense, or nothing.
std::optional<double> seconds(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // E.g. "-1", "nan", "inf" and "abc" all give nothing.
    if (!ok || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

bool CommandLine::isLink(const QString& word)
{
    // The prefix check ignores letter case.
    return word.startsWith(QStringLiteral("zelvan:"), Qt::CaseInsensitive);
}

const char* CommandLine::usage()
{
    return R"(Zelvan records work sessions and calls and files them to your team's platform.

Usage: zelvan [OPTION]... [zelvan://LINK]

Without a stand-alone mode it starts in the tray; a second start hands its link
to the running one and exits.

Stand-alone modes (they run and exit):
  --selftest [--out FOLDER] [--server URL [--key KEY] [--todo-actions]]
             [--platform URL [--expect-app-paths]]
                              check the system offline, against a workspace
                              server or against the platform
  --rec-test [SECONDS]        record a throw-away session (default 5 s) and report
  --make-iconset FOLDER       write the application icons into FOLDER
  --render-previews FOLDER    write the interface preview images into FOLDER

Launch switches of the tray application:
  --sign-in                   start the device sign-in
  --retry-pending             retry uploads that did not finish
  --preview [--wrap]          show a preview window
  --dump-menu [--dump-menu-delay SECONDS]
  --ui-check
  --board-check [URL]
)";
}

std::variant<CommandLine, CommandLine::Refusal> CommandLine::parse(const QStringList& args, Caller caller)
{
    const auto refuse = [](const QString& message) { return Refusal{QStringLiteral("zelvan: ") + message}; };
    CommandLine line;
    QStringList seen;
    // Stays aligned with `seen` by index; a null string marks an option given without a value,
    // unlike an empty one.
    QStringList values; // the first value of each option in `seen`, or a null string

    // Starts at 1, past the program's own path.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& word = args[i];
        // Any word without a dash must be a link.
        if (!word.startsWith(u'-')) {
            if (!isLink(word))
                return refuse(QStringLiteral("unexpected argument ") + quoted(word));
            line.links << word;
            continue;
        }
        const Option* option = find(word, caller);
        if (!option)
            return refuse(QStringLiteral("unknown option ") + quoted(word));
        QString value;
        const bool hasNext = i + 1 < args.size();
        if (option->takes == Takes::value) {
            // A key may look like an option; nothing else that does is taken as a value.
            const QString next = hasNext ? args[i + 1] : QString();
            // E.g. "--key -abc" takes "-abc", but "--key --out" is refused, because a known option
            // is never a value.
            const bool missing = !hasNext || find(next)
                || (next.startsWith(u'-') && word != QLatin1String("--key")) || next.isEmpty();
            if (missing)
                return refuse(word + QStringLiteral(" needs ") + QLatin1String(option->value));
            value = args[++i];
            if (hasControl(value))
                return refuse(QStringLiteral("the value of ") + word + QStringLiteral(" holds a control character"));
        } else if (option->takes == Takes::optionalValue && hasNext) {
            // A negative number is a value (a wrong one); any other dash begins an option.
            bool number = false;
            // E.g. "--rec-test -3" takes "-3", later turned into the default, while "--rec-test
            // --preview" leaves the value null.
            args[i + 1].toDouble(&number);
            if (!args[i + 1].startsWith(u'-') || number)
                value = args[++i];
        }
        // The first occurrence counts.
        if (!seen.contains(word)) {
            // Repeats are ignored and keep the first value.
            seen << word;
            values << value;
        }
    }

    const auto has = [&](const char* name) { return seen.contains(QLatin1String(name)); };
    const auto valueOf = [&](const char* name) -> std::optional<QString> {
        const qsizetype at = seen.indexOf(QLatin1String(name));
        if (at < 0 || values[at].isNull())
            return std::nullopt;
        return values[at];
    };
    for (const Option& o : options)
        if (o.goesWith && has(o.name) && !has(o.goesWith))
            return refuse(QLatin1String(o.name) + QStringLiteral(" goes with ") + QLatin1String(o.goesWith));

    for (const char* name : {"--server", "--platform"})
        if (const auto url = valueOf(name); url && !webAddress(*url))
            return refuse(QLatin1String(name) + QStringLiteral(" needs an http or https URL, not ") + quoted(*url));

    line.out = valueOf("--out");
    line.server = valueOf("--server");
    line.key = valueOf("--key");
    line.platform = valueOf("--platform");
    line.todoActions = has("--todo-actions");
    line.expectAppPaths = has("--expect-app-paths");
    line.signIn = has("--sign-in");
    line.retryPending = has("--retry-pending");
    line.preview = has("--preview");
    line.wrap = has("--wrap");
    line.uiCheck = has("--ui-check");
    line.dumpMenu = has("--dump-menu");
    if (const auto delay = valueOf("--dump-menu-delay"))
        line.dumpMenuDelay = seconds(*delay).value_or(defaultDumpMenuDelay);
    if (const auto recSeconds = valueOf("--rec-test"))
        line.recSeconds = std::min(seconds(*recSeconds).value_or(defaultRecSeconds), longestRecSeconds);
    if (const auto page = valueOf("--board-check")) {
        const QUrl url(*page, QUrl::StrictMode);
        // A page that is invalid or has no scheme stays unset, while the mode is still boardCheck.
        if (url.isValid() && !url.scheme().isEmpty())
            line.boardCheckUrl = url;
    }

    if (has(boardProcess.name)) {
        // Two words means the program's path plus this switch only.
        if (args.size() != 2)
            return refuse(QStringLiteral("--board-process goes alone"));
        line.mode = Mode::boardProcess;
        return line;
    }
    // The self-test comes before every other mode, help included.
    if (has("--selftest"))
        line.mode = Mode::selfTest;
    else if (has("--help") || has("-h"))
        line.mode = Mode::help;
    else if (has("--make-iconset"))
        line.mode = Mode::makeIconset, line.folder = *valueOf("--make-iconset");
    else if (has("--render-previews"))
        line.mode = Mode::renderPreviews, line.folder = *valueOf("--render-previews");
    else if (has("--rec-test"))
        line.mode = Mode::recTest;
    else if (has("--board-check"))
        line.mode = Mode::boardCheck;
    // Links are allowed only when starting the tray app or showing help; e.g. a link with
    // --rec-test is refused.
    if (line.mode != Mode::app && line.mode != Mode::help && !line.links.isEmpty())
        return refuse(QStringLiteral("unexpected argument ") + quoted(line.links.first()));
    return line;
}
