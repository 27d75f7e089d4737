#pragma once

#include "core/FiledRef.h"
#include "core/Workspace.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QUuid>
#include <array>
#include <memory>
#include <optional>
#include <vector>

class Worker;

// The preferences: one object whose properties write themselves through to a
// defaults store (an INI file per suite) on every assignment. The account
// and the upload targets built on them are Accounts. Main thread only.
class Settings : public QObject {
    Q_OBJECT

public:
    // One per property; the stored name, type and start value of each are in one
    // table in Settings.cpp.
    enum class Key {
        platformBase,
        accountEmail,
        accountName,
        projects,
        accountError, // not stored
        workdaySlug,
        personalRoot,
        autoFileTeamCalls,
        lastFiled,
        workspaces,
        active,
        names,
        trackWorkday,
        includeTitles,
        offerCalls,
        autoRecordCalls,
        liveTips,
        autoPin,
        liveHearing,
        breakReminders,
        breakMinutes,
        workoutOn,
        workoutMinute,
        wrapOn,
        wrapMinute,
        writeError, // not stored
    };
    Q_ENUM(Key)
    static constexpr int keyCount = int(Key::writeError) + 1;

    // The name a key is stored under.
    static QLatin1String name(Key key);

    // The running application's instance, made on first use over the suite named by
    // ZELVAN_DEFAULTS_SUITE (when set, even empty), else the standard store.
    static Settings& shared();

    // A settings file's values as this process holds them: every store of one
    // file shares them, so a value set on one is read on all at once. Each
    // change is kept for the file and written by the worker, once for the
    // changes of a turn, onto the file as it then stands: what another process
    // (the board's) wrote is kept, and the interface never waits on the disk.
    // Setting what the store holds (as the file stores it) or removing what
    // it lacks is no change. Each key has one process that writes it (the
    // board's writes its own only), so what a store holds of the keys it
    // writes is what the file holds.
    class Store {
    public:
        struct File; // the values and the changes on their way to the file

        // A store over the settings file at `path`, checked and repaired as a
        // suite's file is; the file is read again.
        explicit Store(const QString& path);
        // Writes what is left of the file's changes on this thread, never a
        // value already written. No store of the interface goes before the end.
        ~Store();
        Store(const Store&) = delete;
        Store& operator=(const Store&) = delete;

        QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
        bool contains(const QString& key) const;
        QStringList allKeys() const;
        void setValue(const QString& key, const QVariant& value) { change(key, value); }
        void remove(const QString& key) { change(key, std::nullopt); }
        void clear()
        {
            for (const QString& key : allKeys())
                remove(key);
        }
        // Writes what is left of the file's changes now, on this thread.
        void sync();
        QString fileName() const;

    private:
        friend class Settings;
        void change(const QString& key, const std::optional<QVariant>& value);

        std::shared_ptr<File> file_;
    };

    // The store of a named suite: "<config>/Zelvan/<name>.conf". Nothing for a name
    // that cannot be a file name (empty, "." or "..", or with "/").
    // A damaged file is kept aside as "<name>.conf.unreadable" and what could
    // be read from it carried over into a new one.
    static std::unique_ptr<Store> suite(const QString& name);
    // The words for the user about a damaged store met since the last call, once.
    static std::optional<QString> takeDamage();
    // Empties a named suite and deletes its file.
    static void removeSuite(const QString& name);
    // The standard store (the application id's suite).
    static std::unique_ptr<Store> standard();
    // The end of the app: what is left of the changes is written on this thread.
    // A write of the worker's that does not end is waited for a second at most.
    static void finishWrites();
    // The words for the user while a setting they changed cannot be written to
    // `file` (nothing once a write of it went through again), on every Settings
    // of that file. Main thread.
    static void unwritten(const QString& file, const std::optional<QString>& text);

    // Reads every key with its default and repairs the selection, the legacy
    // servers and the projects, writing nothing: a process writes only what
    // it changes (keepRepairs() writes the repairs).
    // The file's changes are written on `worker` (the process's own without
    // one) while this lives: writing syncs to disk, which the interface never
    // waits on. The end of a Settings is the end of its store.
    explicit Settings(std::unique_ptr<Store> defaults, QObject* parent = nullptr);
    Settings(std::unique_ptr<Store> defaults, Worker& worker, QObject* parent = nullptr);
    ~Settings() override;

    Store& d() const { return *d_; }

    // Writes what the start repaired (the selection, the legacy servers and
    // their ids, the projects) where the file holds something else. The tray's
    // launch does; the board's process only reads the account's keys.
    void keepRepairs();

    // --- Stored properties ---------------------------------------------------
    // Every setter stores the value, writes it in its stored form unless the
    // store holds that already, and emits changed(), also when it is unchanged.

    // As assigned (cleaned only when read back at the next start); use
    // platformAddress() to build addresses.
    const QString& platformBase() const { return platformBase_; }
    void setPlatformBase(const QString& value);
    // The platform base as every address is built from it: cleaned, and the
    // default base when blank.
    QString platformAddress() const;

    const std::optional<QString>& accountEmail() const { return accountEmail_; }
    void setAccountEmail(const std::optional<QString>& value);
    const std::optional<QString>& accountName() const { return accountName_; }
    void setAccountName(const std::optional<QString>& value);
    const std::vector<Workspace>& projects() const { return projects_; }
    void setProjects(const std::vector<Workspace>& value);
    // Not stored.
    const std::optional<QString>& accountError() const { return accountError_; }
    void setAccountError(const std::optional<QString>& value);
    // Not stored: why the settings cannot be saved, while they cannot.
    const std::optional<QString>& writeError() const { return writeError_; }
    void setWriteError(const std::optional<QString>& value);
    const std::optional<QString>& workdaySlug() const { return workdaySlug_; }
    void setWorkdaySlug(const std::optional<QString>& value);
    const std::optional<QString>& personalRoot() const { return personalRoot_; }
    void setPersonalRoot(const std::optional<QString>& value);
    bool autoFileTeamCalls() const { return simple(Key::autoFileTeamCalls) != 0; }
    void setAutoFileTeamCalls(bool value);
    // Stored with its date as seconds since 2001-01-01 UTC.
    const std::optional<FiledRef>& lastFiled() const { return lastFiled_; }
    void setLastFiled(const std::optional<FiledRef>& value);
    const std::vector<Workspace>& workspaces() const { return workspaces_; }
    void setWorkspaces(const std::vector<Workspace>& value);
    const std::optional<QUuid>& activeID() const { return activeID_; }
    void setActiveID(const std::optional<QUuid>& value);
    // The user's own name per legacy workspace, keyed by the id's upper-case text.
    const QMap<QString, QString>& names() const { return names_; }
    void setNames(const QMap<QString, QString>& value);

    bool trackWorkday() const { return simple(Key::trackWorkday) != 0; }
    void setTrackWorkday(bool value);
    bool includeTitles() const { return simple(Key::includeTitles) != 0; }
    void setIncludeTitles(bool value);
    bool offerCalls() const { return simple(Key::offerCalls) != 0; }
    void setOfferCalls(bool value);
    bool autoRecordCalls() const { return simple(Key::autoRecordCalls) != 0; }
    void setAutoRecordCalls(bool value);
    bool liveTips() const { return simple(Key::liveTips) != 0; }
    void setLiveTips(bool value);
    bool autoPin() const { return simple(Key::autoPin) != 0; }
    void setAutoPin(bool value);
    bool liveHearing() const { return simple(Key::liveHearing) != 0; }
    void setLiveHearing(bool value);
    bool breakReminders() const { return simple(Key::breakReminders) != 0; }
    void setBreakReminders(bool value);
    int breakMinutes() const { return simple(Key::breakMinutes); }
    void setBreakMinutes(int value);
    bool workoutOn() const { return simple(Key::workoutOn) != 0; }
    void setWorkoutOn(bool value);
    int workoutMinute() const { return simple(Key::workoutMinute); }
    void setWorkoutMinute(int value);
    bool wrapOn() const { return simple(Key::wrapOn) != 0; }
    void setWrapOn(bool value);
    int wrapMinute() const { return simple(Key::wrapMinute); }
    void setWrapMinute(int value);

    // The managed switch "legacyServers" (only read, never written by the app):
    // true unless it is stored as false.
    bool legacyServers() const;

    // Today's local time for a minute of the day (1050 is 17:30). A time in a
    // daylight-saving gap gives the first time after the gap; an impossible
    // minute gives now.
    static QDateTime dateFromMinute(int minute);
    // The same on the local day of `now`; `now` itself for an impossible minute.
    static QDateTime dateFromMinute(int minute, const QDateTime& now);
    static int minuteFrom(const QDateTime& date);

signals:
    // After every assignment of a property, with the property's key.
    void changed(Settings::Key key);

private:
    void written(Key key);
    void writeText(Key key, const std::optional<QString>& value);
    void writeValue(Key key, const QVariant& value);
    void saveList(Key key, const std::vector<Workspace>& list);
    int simple(Key key) const { return simple_[size_t(key)]; }
    void setSimple(Key key, int value);

    std::unique_ptr<Store> d_;
    Worker& worker_;

    QString platformBase_;
    std::optional<QString> accountEmail_;
    std::optional<QString> accountName_;
    std::vector<Workspace> projects_;
    std::optional<QString> accountError_;
    std::optional<QString> writeError_;
    std::optional<QString> workdaySlug_;
    std::optional<QString> personalRoot_;
    std::optional<FiledRef> lastFiled_;
    std::vector<Workspace> workspaces_;
    std::optional<QUuid> activeID_;
    QMap<QString, QString> names_;
    // The flags (0 or 1) and numbers, by key.
    std::array<int, keyCount> simple_{};
};
