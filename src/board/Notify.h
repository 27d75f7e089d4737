#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

class Settings;

// The desktop notifications of the app (a session saved, filed to Personal, a
// review ready) on org.freedesktop.Notifications; a click ("default" action)
// opens the notification's page on the board. Nothing here waits on the bus: a
// service that never answers holds only its own notifications. Main thread only.
class Notify : public QObject {
    Q_OBJECT

public:
    struct Payload {
        QString id; // "session.<key>" or "review.<id>"; a later one with the same id replaces it
        QString title;
        QString body;
        std::optional<QUrl> url;
        friend bool operator==(const Payload&, const Payload&) = default;
    };

    // Over Settings::shared(); clicks open the board.
    static Notify& shared();
    explicit Notify(Settings& settings, QObject* parent = nullptr);
    // On another bus than the session's.
    Notify(Settings& settings, const QDBusConnection& bus, QObject* parent = nullptr);

    // Off for the diagnostic runs ("--dump-menu", "--ui-check") and tests: a
    // non-empty ZELVAN_DEFAULTS_SUITE, or ZELVAN_NOTIFY=0.
    static bool switchedOff(bool diagnostic);
    void setup(bool diagnostic);
    bool enabled() const { return enabled_; }
    // The notification service answered what it shows.
    bool allowed() const { return markup_.has_value(); }

    void reviewReady(const QString& id, const QString& title, int suggestions, const std::optional<QUrl>& url);
    void saved(const QString& id, const QString& title, const QString& where, const std::optional<QUrl>& url,
               const std::optional<QString>& key);
    void filedPersonal(const QString& title, const QString& key);

    static Payload reviewReadyPayload(const QString& id, const QString& title, int suggestions,
                                      const std::optional<QUrl>& url, const QString& base);
    static Payload savedPayload(const QString& id, const QString& title, const QString& where,
                                const std::optional<QUrl>& url, const std::optional<QString>& key);
    static Payload filedPersonalPayload(const QString& title, const QString& key, const QString& base);

    // The page a click opens: the notification's board page, else the board home.
    static QUrl target(const std::optional<QString>& url, const QString& base);

    // Where a click goes; the board by default.
    std::function<void(const QUrl&)> onOpen;

signals:
    // The service took the notification under its own number.
    void posted(const QString& id, uint serviceID);

private slots:
    void actionInvoked(uint serviceID, const QString& action);

private:
    void post(const Payload& payload);
    // Asks the service once, without waiting, what it shows; posts wait for the answer.
    void askCapabilities();
    void send(const Payload& payload);

    Settings& settings_;
    QDBusConnection bus_;
    bool enabled_ = false;
    // Whether the service reads markup in a body; unknown until it answered.
    std::optional<bool> markup_;
    bool asking_ = false;
    // Posts made before the answer, at most one per id.
    std::vector<Payload> waiting_;
    QHash<QString, uint> serviceIDs_;          // our id -> the service's number, for replacing
    QHash<uint, std::optional<QString>> urls_; // the service's number -> page
};
