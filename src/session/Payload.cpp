#include "session/Payload.h"

#include "core/Clock.h"
#include "core/Fmt.h"
#include "core/JSONFile.h"
#include "core/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <limits>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

template <class T>
QJsonArray dicts(const std::vector<T>& items)
{
    QJsonArray out;
    for (const T& item : items)
        out.append(item.dict());
    return out;
}

QString kind(const SessionMeta& meta)
{
    if (meta.kind)
        return *meta.kind;
    return meta.fromCall || meta.callApp ? QStringLiteral("call") : QStringLiteral("session");
}

// Every key but "shots" and "pins".
QJsonObject frame(const Session& session, const std::optional<QString>& selfName)
{
    const SessionMeta& meta = session.meta();
    QJsonObject o;
    o.insert(QStringLiteral("title"), meta.title);
    o.insert(QStringLiteral("started"), Fmt::iso(meta.started));
    o.insert(QStringLiteral("ended"), Fmt::iso(meta.ended ? *meta.ended : Clock::current().now()));
    o.insert(QStringLiteral("url"), QJsonValue::Null);
    o.insert(QStringLiteral("participants"), QJsonArray::fromStringList(meta.participants));
    o.insert(QStringLiteral("self"), selfName.value_or(QString()));
    o.insert(QStringLiteral("captions"), QJsonArray());
    o.insert(QStringLiteral("speakers"), QJsonArray());
    o.insert(QStringLiteral("levels"),
             QJsonObject{{QStringLiteral("mic"), dicts(meta.levelsMic)},
                         {QStringLiteral("tab"), dicts(meta.levelsTab)},
                         {QStringLiteral("mic_ok"), meta.micOk}});
    o.insert(QStringLiteral("source"), QStringLiteral("mac"));
    o.insert(QStringLiteral("app"), meta.app);
    o.insert(QStringLiteral("expect_audio"), session.audioPath().has_value());
    o.insert(QStringLiteral("kind"), kind(meta));
    o.insert(QStringLiteral("ocr"), meta.ocr ? dicts(*meta.ocr) : QJsonArray());
    o.insert(QStringLiteral("apps"), meta.apps ? dicts(*meta.apps) : QJsonArray());
    o.insert(QStringLiteral("routed"), meta.routed ? QJsonValue(meta.routed->dict()) : QJsonValue(QJsonValue::Null));
    return o;
}

// A shot or pin record without its "jpeg".
QJsonObject record(const ShotMeta& shot)
{
    return QJsonObject{{QStringLiteral("t"), shot.t}};
}

QJsonObject record(const PinMeta& pin)
{
    QJsonObject o{{QStringLiteral("t"), pin.t}, {QStringLiteral("note"), pin.note}};
    if (pin.autoPin.value_or(false))
        o.insert(QStringLiteral("auto"), true);
    if (pin.textOnly.value_or(false))
        o.insert(QStringLiteral("text_only"), true);
    return o;
}

// Only a regular file that is no link: opening a FIFO in an image's place would
// wait for a writer and hold the upload up for good, and a link would send
// whatever file it points to.
bool openImage(QFile& file)
{
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

template <class T>
QJsonArray images(const Session& session, const std::vector<T>& items)
{
    QJsonArray out;
    for (const T& item : items) {
        QFile file(session.path(item.file));
        if (!openImage(file))
            continue;
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            continue;
        QJsonObject o = record(item);
        o.insert(QStringLiteral("jpeg"), QString::fromLatin1(bytes.toBase64()));
        out.append(o);
    }
    return out;
}

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// An image of the payload and the text of its record that follows it.
struct Image {
    QString name; // relative to the folder, for the log
    QString path;
    qint64 size = -1; // when measured
    QByteArray tail;  // `",` and the record's text without its opening brace
};

// The payload's text but the images' Base64.
struct Layout {
    QByteArray head; // the frame's text without its closing brace
    std::vector<Image> shots;
    std::vector<Image> pins;

    // Where `measured`, every image is opened once to learn its size; one that
    // cannot be opened is left out.
    Layout(const Session& session, const std::optional<QString>& selfName, bool measured)
        : head(compact(frame(session, selfName)))
        , shots(images(session, session.meta().shots, measured))
        , pins(images(session, session.meta().pins, measured))
    {
        head.chop(1);
    }

    static constexpr char shotsKey[] = ",\"shots\":";
    static constexpr char pinsKey[] = ",\"pins\":";
    static constexpr char open[] = "{\"jpeg\":\"";
    static constexpr char openNext[] = ",{\"jpeg\":\"";

    // One run of a measured layout's text: literal text or an image's Base64,
    // at its place in the file.
    struct Part {
        QByteArray text;
        const Image* image = nullptr;
        qint64 at = 0;
        qint64 size = 0;
    };

    // The measured layout as the runs of its text, in order.
    std::vector<Part> parts() const
    {
        std::vector<Part> out;
        qint64 at = 0;
        const auto text = [&](const QByteArray& t) {
            out.push_back({t, nullptr, at, t.size()});
            at += t.size();
        };
        const auto list = [&](const std::vector<Image>& images) {
            text("[");
            for (const Image& image : images) {
                text(&image == &images.front() ? open : openNext);
                out.push_back({{}, &image, at, (image.size + 2) / 3 * 4});
                at += out.back().size;
                text(image.tail);
            }
            text("]");
        };
        text(head);
        text(shotsKey);
        list(shots);
        text(pinsKey);
        list(pins);
        text("}");
        return out;
    }

private:
    template <class T>
    static std::vector<Image> images(const Session& session, const std::vector<T>& items, bool measured)
    {
        std::vector<Image> out;
        for (const T& item : items) {
            Image image{item.file, session.path(item.file), -1, "\"," + compact(record(item)).mid(1)};
            if (measured) {
                QFile file(image.path);
                if (!openImage(file))
                    continue;
                image.size = file.size();
            }
            out.push_back(std::move(image));
        }
        return out;
    }
};

// Writes the JSON text of the payload to a file descriptor: a whole layout, or
// (exact) runs of a measured one, each image read as it was measured, telling
// `wrote` how far the text it writes is in the file after each piece.
class Writer {
public:
    using Wrote = std::function<void(qint64 end)>;

    explicit Writer(int fd, Wrote wrote = {}, const std::atomic<bool>* stop = nullptr)
        : fd_(fd)
        , wrote_(std::move(wrote))
        , stop_(stop)
    {
    }

    void write(const Layout& layout)
    {
        put(layout.head);
        put(Layout::shotsKey);
        images(layout.shots);
        put(Layout::pinsKey);
        images(layout.pins);
        put("}");
        // Ends the file where the text ends: a left-out image's part may lie past it.
        if (::ftruncate(fd_, off_t(pos_)) != 0)
            fail(errno);
    }

    void write(const std::vector<Layout::Part>& parts, size_t from, size_t to)
    {
        pos_ = parts[from].at;
        for (size_t i = from; i < to; ++i) {
            if (!parts[i].image) {
                put(parts[i].text);
                continue;
            }
            const Image& image = *parts[i].image;
            QFile file(image.path);
            if (!openImage(file))
                throw Payload::WriteError(QStringLiteral("cannot open ") + image.name);
            // Never more than measured: the bytes past it would be sent as others'.
            // The image's text is read by the request only once it is known whole,
            // so a reader never has a full body whose image changed.
            publish_ = false;
            char more = 0;
            if (base64(file, image.size) != image.size || file.read(&more, 1) != 0)
                throw Payload::WriteError(image.name + QStringLiteral(" changed while the payload was written"));
            publish_ = true;
            if (wrote_)
                wrote_(pos_);
        }
    }

private:
    void put(const char* data, qint64 size)
    {
        if (stop_ && stop_->load())
            throw Payload::WriteError(QStringLiteral("the payload's writing was stopped"));
        for (qint64 done = 0; done < size;) {
            const ssize_t n = ::pwrite(fd_, data + done, size_t(size - done), off_t(pos_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(n < 0 ? errno : ENOSPC);
            done += n;
        }
        pos_ += size;
        if (wrote_ && publish_)
            wrote_(pos_);
    }
    void put(const QByteArray& bytes) { put(bytes.constData(), bytes.size()); }
    void put(const char* text) { put(text, qint64(std::strlen(text))); }

    // `[{"jpeg":"…",<record>},…]`, skipping images that cannot be read, like
    // Payload::dictionary: one bad file must not make every attempt fail.
    void images(const std::vector<Image>& list)
    {
        put("[");
        bool first = true;
        for (const Image& image : list) {
            QFile file(image.path);
            if (!openImage(file))
                continue;
            const qint64 mark = pos_;
            put(first ? Layout::open : Layout::openNext);
            const qint64 read = base64(file, std::numeric_limits<qint64>::max());
            if (read < 0) {
                slog(QStringLiteral("upload payload: left out %1: %2").arg(image.name, file.errorString()));
                // Later output overwrites the part already written; write() cuts what remains.
                pos_ = mark;
                continue;
            }
            first = false;
            put(image.tail);
        }
        put("]");
    }

    // Reads in pieces of a multiple of 3 bytes, so the pieces' Base64 texts
    // join into the Base64 of the whole file, up to `limit` bytes. How many bytes
    // were read, or -1 when the file fails to read.
    qint64 base64(QFile& file, qint64 limit)
    {
        QByteArray& buffer = buffer_;
        QByteArray& text = text_;
        qint64 total = 0;
        for (;;) {
            const qint64 want = std::min(piece, limit - total);
            qint64 filled = 0;
            while (filled < want) {
                const qint64 n = file.read(buffer.data() + filled, want - filled);
                if (n < 0)
                    return -1;
                if (n == 0)
                    break;
                filled += n;
            }
            total += filled;
            const qint64 whole = filled / 3 * 3;
            encodeGroups(reinterpret_cast<const uchar*>(buffer.constData()), whole, text.data());
            put(text.constData(), whole / 3 * 4);
            if (filled < piece) {
                // The last one or two bytes, with padding.
                if (filled > whole)
                    put(QByteArray::fromRawData(buffer.constData() + whole, filled - whole).toBase64());
                return total;
            }
        }
    }

    // Standard Base64 of whole 3-byte groups; the encoding is most of the
    // payload's writing time. Where the processor has SSSE3, 12 bytes at a time
    // in vector registers; the rest (and any other processor) 12 bits at a time
    // through a table of character pairs.
    static void encodeGroups(const uchar* in, qint64 size, char* out)
    {
#if defined(__x86_64__) && defined(__GNUC__)
        static const bool vector = __builtin_cpu_supports("ssse3");
        if (vector) {
            const qint64 done = encodeVector(in, size, out);
            in += done;
            out += done / 3 * 4;
            size -= done;
        }
#endif
        static const auto pairs = [] {
            static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            std::array<std::array<char, 2>, 4096> table{};
            for (int i = 0; i < 4096; ++i)
                table[size_t(i)] = {alphabet[i >> 6], alphabet[i & 63]};
            return table;
        }();
        for (qint64 i = 0; i < size; i += 3, out += 4) {
            const quint32 v = quint32(in[i]) << 16 | quint32(in[i + 1]) << 8 | in[i + 2];
            std::memcpy(out, pairs[v >> 12].data(), 2);
            std::memcpy(out + 2, pairs[v & 0xfff].data(), 2);
        }
    }

#if defined(__x86_64__) && defined(__GNUC__)
    // Encodes 12-byte blocks while 16 bytes can be loaded; how many bytes it took.
    // Each 3-byte group [a b c] is spread over a 32-bit lane as b a c b, its four
    // 6-bit values are moved to one byte each with masks and multiplications, and
    // each value becomes its letter by adding the offset of its range of the
    // alphabet, looked up with a byte shuffle.
    __attribute__((target("ssse3"))) static qint64 encodeVector(const uchar* in, qint64 size, char* out)
    {
        const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
        const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                              '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
        qint64 i = 0;
        for (; i + 16 <= size; i += 12, out += 16) {
            const __m128i lanes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), spread);
            // Values 0 and 2 of each group to bytes 0 and 2, values 1 and 3 to bytes 1 and 3.
            const __m128i even = _mm_mulhi_epu16(_mm_and_si128(lanes, _mm_set1_epi32(0x0fc0fc00)),
                                                 _mm_set1_epi32(0x04000040));
            const __m128i odd = _mm_mullo_epi16(_mm_and_si128(lanes, _mm_set1_epi32(0x003f03f0)),
                                                _mm_set1_epi32(0x01000010));
            const __m128i values = _mm_or_si128(even, odd);
            // The range of each value: 0 for a-z, 1..12 for 0-9, + and /, 13 for A-Z.
            __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
            range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
            const __m128i letters = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), values);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), letters);
        }
        return i;
    }
#endif

    [[noreturn]] static void fail(int error)
    {
        throw Payload::WriteError(QStringLiteral("cannot write the upload payload: %1")
                                      .arg(QString::fromLocal8Bit(std::strerror(error))),
                                  error == ENOSPC ? ENOSPC : EIO);
    }

    static constexpr qint64 piece = 3 * 64 * 1024;
    int fd_;
    Wrote wrote_;
    bool publish_ = true;
    const std::atomic<bool>* stop_;
    qint64 pos_ = 0;
    QByteArray buffer_ = QByteArray(piece, Qt::Uninitialized);
    QByteArray text_ = QByteArray(piece / 3 * 4, Qt::Uninitialized);
};

// A temporary file (owner-only) beside "payload.json", renamed over it once
// whole: the file is whole or absent. It is not synced to disk: a payload lost
// in a crash is written again before the next attempt, and syncing tens of
// megabytes would double the time.
class Target {
public:
    explicit Target(const Session& session)
        : path_(session.path(QStringLiteral("payload.json")))
        , out_(path_ + QStringLiteral(".XXXXXX"))
    {
        if (!out_.open())
            throw Payload::WriteError(QStringLiteral("cannot write %1: %2").arg(path_, out_.errorString()),
                                      JSONFile::systemError(out_));
    }

    int fd() { return out_.handle(); }
    void discard() { out_.remove(); }
    QString temporary() const { return out_.fileName(); }

    QString keep()
    {
        if (::rename(QFile::encodeName(out_.fileName()).constData(), QFile::encodeName(path_).constData()) != 0) {
            const int failed = errno;
            throw Payload::WriteError(
                QStringLiteral("cannot write %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(failed))),
                failed);
        }
        out_.setAutoRemove(false);
        return path_;
    }

private:
    QString path_;
    QTemporaryFile out_;
};

} // namespace

namespace Payload {

QJsonObject dictionary(const Session& session, const std::optional<QString>& selfName)
{
    QJsonObject o = frame(session, selfName);
    o.insert(QStringLiteral("shots"), images(session, session.meta().shots));
    o.insert(QStringLiteral("pins"), images(session, session.meta().pins));
    return o;
}

QString write(const Session& session, const std::optional<QString>& selfName)
{
    Target target(session);
    Writer(target.fd()).write(Layout(session, selfName, false));
    return target.keep();
}

struct Stream::Parts {
    Parts(const Session& session, const std::optional<QString>& selfName)
        : layout(session, selfName, true)
        , runs(layout.parts())
        , target(session)
    {
        const int fd = ::open(QFile::encodeName(target.temporary()).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw WriteError(QStringLiteral("cannot read back %1: %2")
                                 .arg(target.temporary(), QString::fromLocal8Bit(std::strerror(errno))),
                             errno);
        feed = std::make_shared<Http::Feed>(fd, runs.back().at + runs.back().size);
    }

    Layout layout;
    std::vector<Layout::Part> runs;
    Target target;
    std::shared_ptr<Http::Feed> feed;
    std::atomic<bool> stop = false;
    std::optional<QString> error;
};

Stream::Stream(const Session& session, const std::optional<QString>& selfName)
    : parts_(std::make_unique<Parts>(session, selfName))
{
}

Stream::~Stream() = default;

std::shared_ptr<Http::Feed> Stream::feed() const
{
    return parts_->feed;
}

void Stream::write()
{
    Parts& p = *parts_;
    // Two writers, each with about half the text at its own place in the file:
    // reading and encoding the images is most of the time, and the request
    // can read no faster than the text is there. The first one's end is the
    // feed's until it reaches the second one's start.
    const qint64 half = p.feed->size() / 2;
    const size_t split = size_t(std::find_if(p.runs.begin(), p.runs.end(),
                                             [half](const Layout::Part& run) { return run.at >= half; })
                                - p.runs.begin());
    const qint64 second = split < p.runs.size() ? p.runs[split].at : p.feed->size();
    std::mutex mutex;
    qint64 ends[2] = {0, second};
    const auto wrote = [&](int writer) {
        return [&, writer](qint64 end) {
            std::lock_guard lock(mutex);
            ends[writer] = end;
            p.feed->wrote(ends[0] < second ? ends[0] : ends[1]);
        };
    };
    const auto run = [&](int writer, size_t from, size_t to) {
        try {
            if (from < to)
                Writer(p.target.fd(), wrote(writer), &p.stop).write(p.runs, from, to);
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            if (!p.error)
                p.error = Error::text(std::current_exception());
            p.stop = true;
        }
    };
    std::thread other;
    try {
        other = std::thread(run, 1, split, p.runs.size());
    } catch (const std::system_error&) {
        run(1, split, p.runs.size()); // no thread to be had: one after the other
    }
    run(0, 0, split);
    if (other.joinable())
        other.join();
    if (!p.error) {
        try {
            p.target.keep();
        } catch (const Error& e) {
            p.error = e.description();
        }
    }
    if (p.error) {
        p.target.discard();
        p.feed->fail();
    }
}

void Stream::stop()
{
    parts_->stop = true;
}

const std::optional<QString>& Stream::error() const
{
    return parts_->error;
}

} // namespace Payload
