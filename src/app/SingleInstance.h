#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>
#include <memory>

// One running zelvan per support folder. The first process takes a lock file in
// the runtime folder (created exclusively, so two launches at the same moment
// cannot both win) and listens on a local socket beside it; a later process hands
// its links, a sign-in or a plain reopen to the first and leaves.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    struct Request {
        enum class Kind { reopen, signIn, url };
        Kind kind = Kind::reopen;
        QString url; // a zelvan: link, for `url`
        friend bool operator==(const Request&, const Request&) = default;
    };

    // How a hand-over to the running instance went.
    enum class HandOver { sent, failed, tooLarge };

    // Takes the lock, or hands `requests` to the instance holding it. Nothing when
    // they were handed over (or could not be), with how in `handOver`: the caller
    // exits. Requests that do not fit one hand-over are not sent at all.
    static std::unique_ptr<SingleInstance> claim(const std::vector<Request>& requests,
                                                 HandOver* handOver = nullptr);

    // Requests from later launches, in order, on the main thread.
    std::function<void(const Request& request)> onRequest;

    // One hand-over is one JSON document, so no text inside a request can make
    // another. Decoding keeps only the requests it knows and says what it dropped.
    static QByteArray encode(const std::vector<Request>& requests);
    static std::vector<Request> decode(const QByteArray& data, QStringList* dropped);
    // A hand-over larger than this is no launch of ours: it is dropped unread.
    static constexpr qsizetype maxBytes = 256 * 1024;

    // The lock and socket names for the current support folder.
    static QString lockPath();
    static QString socketPath();

private:
    SingleInstance() = default;
    bool listen();

    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};
