#include "session/Frames.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The image averaged down to w × h grey pixels, rows without padding.
std::vector<std::uint8_t> grey(const QImage& image, int w, int h)
{
    if (image.isNull())
        return {};
    const QImage small = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_Grayscale8);
    if (small.isNull() || small.width() != w || small.height() != h)
        return {};
    std::vector<std::uint8_t> out(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar* row = small.constScanLine(y);
        std::copy(row, row + w, out.begin() + std::ptrdiff_t(y) * w);
    }
    return out;
}

constexpr int fineWidth = 128;
constexpr int fineHeight = 72;
constexpr int fineChange = 20;
// A band found shifted in the last frame shows the same text when it differs
// there by at most this share of what it differs in place. Measured on pages of
// 13 and 20 px in both schemes: a scroll, even by half a pixel, is at most 0.35;
// a page turn or a scroll further than the search reaches, 0.55 and more. A
// share rather than a grey level keeps pale schemes alike.
constexpr double scrollMatch = 0.45;

// The image itself when its pixels are 32-bit RGB, else a copy that is.
QImage pixels32(const QImage& image)
{
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
        ? image
        : image.convertToFormat(QImage::Format_RGB32);
}

// A row crosses no text when few neighbouring pixels differ clearly: a window
// border or a caret may, a line of text does many times.
bool isBlankRow(const QImage& image, int y)
{
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    int edges = 0;
    for (int x = 1; x < image.width(); ++x)
        if (std::abs(qGray(row[x]) - qGray(row[x - 1])) > 2 * fineChange)
            ++edges;
    return edges <= image.width() / 100;
}

// The middle of the gap between lines nearest to y within `reach`; y when there
// is none. Its first row may touch the faint tips of letters, which the
// recogniser misreads when they are cut off.
int blankRowNear(const QImage& image, int y, int reach)
{
    const auto blank = [&](int row) { return row >= 0 && row < image.height() && isBlankRow(image, row); };
    for (int d = 0; d <= reach; ++d) {
        for (const int candidate : {y - d, y + d}) {
            if (!blank(candidate))
                continue;
            int top = candidate, bottom = candidate;
            while (top > candidate - reach && blank(top - 1))
                --top;
            while (bottom < candidate + reach && blank(bottom + 1))
                ++bottom;
            return (top + bottom) / 2;
        }
    }
    return y;
}

} // namespace

namespace Frames {

std::vector<float> signature(const QImage& image)
{
    const std::vector<std::uint8_t> px = grey(image, 32, 18);
    std::vector<float> out;
    out.reserve(px.size());
    for (std::uint8_t v : px)
        out.push_back(float(v) / 255.0f);
    return out;
}

std::vector<std::uint8_t> fine(const QImage& image)
{
    return grey(image, fineWidth, fineHeight);
}

float diff(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.empty() || a.size() != b.size())
        return 1.0f;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::fabs(double(a[i]) - double(b[i]));
    return float(sum / double(a.size()));
}

QRect textBand(const QImage& image, const std::vector<std::uint8_t>& fine, const std::vector<std::uint8_t>& lastFine,
               const QRect& prefer)
{
    const std::size_t cells = std::size_t(fineWidth) * std::size_t(fineHeight);
    if (image.isNull() || fine.size() != cells || lastFine.size() != cells)
        return {};
    int first = -1, last = -1;
    for (int r = 0; r < fineHeight; ++r) {
        for (int c = 0; c < fineWidth; ++c) {
            const std::size_t i = std::size_t(r) * fineWidth + std::size_t(c);
            if (std::abs(int(fine[i]) - int(lastFine[i])) > fineChange) {
                first = first < 0 ? r : first;
                last = r;
                break;
            }
        }
    }
    if (first < 0)
        return {};
    const int h = image.height();
    int top = first * h / fineHeight;
    int bottom = ((last + 1) * h + fineHeight - 1) / fineHeight;
    const int most = std::max(h / textBandShare, 1);
    const QImage rgb = pixels32(image);
    if (!prefer.isEmpty() && prefer.top() >= top && prefer.bottom() < bottom && prefer.height() <= 2 * most
        && prefer.width() == image.width() && isBlankRow(rgb, prefer.top()) && isBlankRow(rgb, prefer.bottom()))
        return prefer;
    if (bottom - top > most) {
        top = (top + bottom - most) / 2;
        bottom = top + most;
    }
    // Large type has fewer words to read: its lines may widen the band by up to
    // half on either side. Small type finds a blank row within a line's height.
    const int reach = std::max(most / 2, 3 * h / fineHeight / 2);
    top = blankRowNear(rgb, top, reach);
    bottom = blankRowNear(rgb, bottom - 1, reach) + 1;
    if (bottom <= top)
        return {};
    return QRect(0, top, image.width(), bottom - top);
}

int scrollOf(const QImage& image, const QRect& band, const QImage& last)
{
    if (image.size() != last.size() || band.isEmpty() || !image.rect().contains(band))
        return 0;
    // Every fourth column of every row is enough to tell text from other text.
    constexpr int step = 4;
    const int columns = image.width() / step;
    const int reach = band.height();
    const auto greys = [&](const QImage& from, int top, int count) {
        const QImage rgb = pixels32(from);
        std::vector<std::uint8_t> out(std::size_t(count) * std::size_t(columns), 0);
        for (int r = 0; r < count; ++r) {
            const int y = top + r;
            if (y < 0 || y >= rgb.height())
                continue;
            const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int c = 0; c < columns; ++c)
                out[std::size_t(r) * std::size_t(columns) + std::size_t(c)] = std::uint8_t(qGray(row[c * step]));
        }
        return out;
    };
    const std::vector<std::uint8_t> now = greys(image, band.top(), band.height());
    const std::vector<std::uint8_t> before = greys(last, band.top() - reach, band.height() + 2 * reach);
    // Mean grey difference of the band against `last` shifted by dy rows.
    const auto distance = [&](int dy) {
        std::uint64_t sum = 0;
        const std::size_t n = now.size();
        const std::size_t offset = std::size_t(reach + dy) * std::size_t(columns);
        for (std::size_t i = 0; i < n; ++i)
            sum += std::uint64_t(std::abs(int(now[i]) - int(before[offset + i])));
        return double(sum) / double(n);
    };
    const double inPlace = distance(0);
    int best = 0;
    double bestDistance = inPlace;
    for (int dy = -reach; dy <= reach; ++dy) {
        if (dy == 0 || band.top() + dy < 0 || band.bottom() + dy >= last.height())
            continue;
        const double d = distance(dy);
        if (d < bestDistance) {
            bestDistance = d;
            best = dy;
        }
    }
    return bestDistance <= scrollMatch * inPlace ? best : 0;
}

QImage rows(const QImage& image, const QRect& band)
{
    const QRect r = band.intersected(image.rect());
    if (r.isEmpty())
        return {};
    return QImage(image.constScanLine(r.top()), image.width(), r.height(), image.bytesPerLine(), image.format());
}

float changedRatio(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    if (a.empty() || a.size() != b.size())
        return 1.0f;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > fineChange)
            ++changed;
    return float(double(changed) / double(a.size()));
}

std::optional<QImage> scale(const QImage& image, int width)
{
    if (image.isNull() || width <= 0)
        return std::nullopt;
    const int height = int(double(width) * double(image.height()) / double(image.width()));
    if (height <= 0)
        return std::nullopt;
    QImage out = image.convertToFormat(QImage::Format_RGB32)
                     .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (out.isNull())
        return std::nullopt;
    return out;
}

std::optional<QByteArray> jpeg(const QImage& image, double quality, std::optional<int> maxWidth)
{
    if (image.isNull())
        return std::nullopt;
    QImage source = image;
    if (maxWidth && image.width() > *maxWidth) {
        if (auto scaled = scale(image, *maxWidth))
            source = std::move(*scaled);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "jpeg");
    const double q = std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 0.6;
    writer.setQuality(int(std::lround(q * 100.0)));
    if (!writer.write(source) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

std::optional<QImage> load(const QString& path)
{
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace Frames
