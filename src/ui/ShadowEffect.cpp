#include "ui/ShadowEffect.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One pass of a box blur of radius r along rows, or along columns. Columns
// are swept a row at a time, every column's sum kept, so that memory is read
// in order; each sum sees the same additions in the same order either way.
void boxPass(const std::vector<float>& in, std::vector<float>& out, int w, int h, int r, bool rows)
{
    const float scale = 1.0f / float(2 * r + 1);
    if (rows) {
        for (int line = 0; line < h; ++line) {
            const float* src = in.data() + size_t(line) * w;
            float* dst = out.data() + size_t(line) * w;
            float sum = 0;
            for (int i = -r; i <= r; ++i)
                sum += (i >= 0 && i < w) ? src[i] : 0.0f;
            for (int i = 0; i < w; ++i) {
                dst[i] = sum * scale;
                const int add = i + r + 1;
                const int drop = i - r;
                if (add < w)
                    sum += src[add];
                if (drop >= 0)
                    sum -= src[drop];
            }
        }
        return;
    }
    std::vector<float> sums(size_t(w), 0.0f);
    // Rows beyond the edges count as transparent.
    for (int i = 0; i <= std::min(r, h - 1); ++i) {
        const float* src = in.data() + size_t(i) * w;
        for (int x = 0; x < w; ++x)
            sums[x] += src[x];
    }
    for (int i = 0; i < h; ++i) {
        float* dst = out.data() + size_t(i) * w;
        for (int x = 0; x < w; ++x)
            dst[x] = sums[x] * scale;
        const int add = i + r + 1;
        const int drop = i - r;
        if (add < h) {
            const float* src = in.data() + size_t(add) * w;
            for (int x = 0; x < w; ++x)
                sums[x] += src[x];
        }
        if (drop >= 0) {
            const float* src = in.data() + size_t(drop) * w;
            for (int x = 0; x < w; ++x)
                sums[x] -= src[x];
        }
    }
}

// Three box blurs approximate a Gaussian (radii chosen for the given sigma).
void gaussian(std::vector<float>& a, int w, int h, qreal sigma)
{
    if (sigma <= 0)
        return;
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m = std::round((12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4));
    std::vector<float> tmp(a.size());
    for (int pass = 0; pass < 3; ++pass) {
        const int r = ((pass < m ? lower : upper) - 1) / 2;
        boxPass(a, tmp, w, h, r, true);
        boxPass(tmp, a, w, h, r, false);
    }
}

int blurCount = 0;

// std::lround of a value from 0 to 255, without the library call: a float plus
// one half is exact in a double.
int nearest(float v)
{
    return int(double(v) + 0.5);
}

// The margin a shadow needs around its source, in pixels.
int marginFor(const ShadowEffect::Shadow& s, qreal dpr)
{
    return int(std::ceil(
               (1.5 * s.radius * s.times + std::max(std::abs(s.offset.x()), std::abs(s.offset.y())) * s.times) * dpr))
        + 2;
}

// `source` (with room around it) shadowed `times` times: each time the shadow of
// everything so far goes beneath it.
QImage shadowed(QImage result, const ShadowEffect::Shadow& s, qreal dpr)
{
    const qreal dx = s.offset.x() * dpr, dy = s.offset.y() * dpr;
    for (int i = 0; i < s.times; ++i) {
        const QImage glow = ShadowEffect::blurredShadow(result, s.colour, s.radius / 2 * dpr);
        QImage next(result.size(), QImage::Format_ARGB32_Premultiplied);
        next.fill(Qt::transparent);
        QPainter pt(&next);
        pt.drawImage(QPointF(dx, dy), glow);
        pt.drawImage(0, 0, result);
        pt.end();
        result = next;
    }
    return result;
}

// The shadows alone that shadowed() puts beneath `source`, without the source.
QImage shadowsOf(const QImage& source, const ShadowEffect::Shadow& s, qreal dpr)
{
    const qreal dx = s.offset.x() * dpr, dy = s.offset.y() * dpr;
    QImage casting = source;
    QImage under(source.size(), QImage::Format_ARGB32_Premultiplied);
    under.fill(Qt::transparent);
    for (int i = 0; i < s.times; ++i) {
        const QImage glow = ShadowEffect::blurredShadow(casting, s.colour, s.radius / 2 * dpr);
        for (QImage* layer : {&under, &casting}) {
            // The last shadow casts none further.
            if (layer == &casting && i + 1 == s.times)
                break;
            QImage next(source.size(), QImage::Format_ARGB32_Premultiplied);
            next.fill(Qt::transparent);
            QPainter pt(&next);
            pt.drawImage(QPointF(dx, dy), glow);
            // Nothing lies under the first shadow.
            if (layer != &under || i > 0)
                pt.drawImage(0, 0, *layer);
            pt.end();
            *layer = next;
        }
    }
    return under;
}

// The shadows of a rounded rectangle, blurred once per look on a rectangle just
// large enough that its corners lie beyond each other's reach: a larger one's
// are the same corners with the middle row and column repeated between them.
struct RoundedShadow {
    QList<QRgb> key;
    int margin = 0;
    int span = 0;    // pixels from each edge of the shape that differ from its middle
    QImage shape;    // the clipped shape, margin included
    QImage shadows;  // its shadows alone, same canvas
};

// Pixel `i` of a line `size` long → pixel of the kept line `n` long.
int keptIndex(int i, int size, int n, int span)
{
    if (i < span)
        return i;
    if (i >= size - span)
        return i - (size - n);
    return span;
}

const RoundedShadow& roundedShadow(const ShadowEffect::Shadow& s, const std::optional<ShadowEffect::Outline>& o,
                                   qreal radius, qreal dpr)
{
    static std::vector<RoundedShadow> kept; // the most recent first
    const QList<QRgb> key = {s.colour.rgba(), QRgb(s.radius * 100), QRgb(s.times), QRgb(s.offset.x() * 100),
                             QRgb(s.offset.y() * 100), o ? o->colour.rgba() : 0, QRgb(o ? o->width * 100 : 0),
                             QRgb(radius * 100), QRgb(dpr * 100)};
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->key == key) {
            std::rotate(kept.begin(), it, it + 1);
            return kept.front();
        }
    }
    RoundedShadow r;
    r.key = key;
    r.margin = marginFor(s, dpr);
    r.span = int(std::ceil(radius * dpr)) + 1 + r.margin;
    const int n = 2 * r.span + 1;
    r.shape = QImage(QSize(n, n) + QSize(2 * r.margin, 2 * r.margin), QImage::Format_ARGB32_Premultiplied);
    r.shape.fill(Qt::transparent);
    {
        // As the card draws itself and draw() outlines and clips it.
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, n / dpr, n / dpr), radius, radius);
        QPainter pt(&r.shape);
        pt.setRenderHint(QPainter::Antialiasing);
        pt.setTransform(QTransform::fromScale(dpr, dpr) * QTransform::fromTranslate(r.margin, r.margin));
        pt.setPen(Qt::NoPen);
        pt.setBrush(Qt::black);
        pt.drawRoundedRect(QRectF(0, 0, n / dpr, n / dpr), radius, radius);
        if (o)
            pt.strokePath(path, QPen(o->colour, o->width));
        pt.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        pt.fillPath(path, Qt::black);
    }
    r.shadows = shadowsOf(r.shape, s, dpr);
    kept.insert(kept.begin(), std::move(r));
    if (kept.size() > 8)
        kept.pop_back();
    return kept.front();
}

// Whether `content`'s alpha is that of the kept shape at its size: only then
// are its shadows the kept ones. A faint fill over the card's rounded edge
// (the dark card's glow) shifts an edge pixel by a few levels, which no blur
// shows.
bool isShape(const QImage& content, const RoundedShadow& r)
{
    constexpr int tolerance = 6;
    const int n = 2 * r.span + 1;
    const int w = content.width(), h = content.height();
    if (w < n || h < n)
        return false;
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(content.constScanLine(y));
        const QRgb* kept
            = reinterpret_cast<const QRgb*>(r.shape.constScanLine(r.margin + keptIndex(y, h, n, r.span))) + r.margin;
        for (int x = 0; x < w; ++x) {
            if (std::abs(qAlpha(line[x]) - qAlpha(kept[keptIndex(x, w, n, r.span)])) > tolerance)
                return false;
        }
    }
    return true;
}

// The kept shadows stretched to a content of `size` pixels (margin added).
QImage stretched(const RoundedShadow& r, QSize size)
{
    const int n = 2 * r.span + 1 + 2 * r.margin;
    const int w = size.width() + 2 * r.margin, h = size.height() + 2 * r.margin;
    const int ends = r.margin + r.span; // kept columns at each end
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(r.shadows.constScanLine(keptIndex(y, h, n, ends)));
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        std::copy(src, src + ends, dst);
        std::fill(dst + ends, dst + w - ends, src[ends]);
        std::copy(src + n - ends, src + n, dst + w - ends);
    }
    return out;
}

} // namespace

int ShadowEffect::blurs()
{
    return blurCount;
}

ShadowEffect::ShadowEffect(QWidget* owner)
    : QGraphicsEffect(owner)
    , owner_(owner)
{
}

QImage ShadowEffect::blurredShadow(const QImage& source, const QColor& colour, qreal sigma)
{
    ++blurCount;
    const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = src.width();
    const int h = src.height();
    std::vector<float> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * w + x] = qAlpha(line[x]) / 255.0f;
    }
    gaussian(alpha, w, h, sigma);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const float ca = colour.alphaF();
    const float cr = colour.redF() * ca, cg = colour.greenF() * ca, cb = colour.blueF() * ca;
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float a = std::clamp(alpha[size_t(y) * w + x], 0.0f, 1.0f);
            line[x] = qRgba(nearest(cr * a * 255), nearest(cg * a * 255), nearest(cb * a * 255), nearest(ca * a * 255));
        }
    }
    return out;
}

QRectF ShadowEffect::boundingRectFor(const QRectF& rect) const
{
    if (!shadow || !owner_)
        return rect;
    const Shadow s = shadow(Pal::of(owner_.data()));
    const qreal spread = 1.5 * s.radius * s.times + 1;
    return rect.united(rect.translated(s.offset * s.times).adjusted(-spread, -spread, spread, spread));
}

void ShadowEffect::draw(QPainter* painter)
{
    if (caster && owner_)
        return drawCast(painter);
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull() || !owner_)
        return;
    const Pal& p = Pal::of(owner_.data());
    const qreal dpr = source.devicePixelRatio();
    const QTransform world = painter->worldTransform();
    // Widget coordinates → pixels of the source image.
    const QTransform toPixels = world * QTransform::fromTranslate(-offset.x(), -offset.y())
        * QTransform::fromScale(dpr, dpr);
    const QRectF box = QRectF(owner_->rect());

    QImage content = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    content.setDevicePixelRatio(1);
    if (outline || clipRadius) {
        QPainterPath path;
        path.addRoundedRect(box, clipRadius.value_or(0), clipRadius.value_or(0));
        QPainter pt(&content);
        pt.setRenderHint(QPainter::Antialiasing);
        pt.setTransform(toPixels);
        if (outline) {
            const Outline o = outline(p);
            // Centred on the edge; the clip below keeps only its inner half.
            pt.strokePath(path, QPen(o.colour, o.width));
        }
        if (clipRadius) {
            pt.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            // With the edges on whole pixels, the clip keeps every pixel but
            // those of the corners: a pass over the whole image costs more
            // than the rest of the effect.
            const QRectF pixels = toPixels.mapRect(box);
            const bool aligned = toPixels.type() <= QTransform::TxScale && pixels.topLeft() == QPointF()
                && QSizeF(content.size()) == pixels.size();
            if (aligned) {
                const qreal c = std::min(*clipRadius + 1 / dpr, std::min(box.width(), box.height()) / 2);
                QRegion corners;
                for (const QPointF& at : {box.topLeft(), box.topRight() - QPointF(c, 0),
                                          box.bottomLeft() - QPointF(0, c), box.bottomRight() - QPointF(c, c)})
                    corners += toPixels.mapRect(QRectF(at, QSizeF(c, c))).toAlignedRect();
                pt.setTransform(QTransform());
                pt.setClipRegion(corners);
                pt.setTransform(toPixels);
            }
            pt.fillPath(path, Qt::black);
        }
    }

    QImage result = content;
    int margin = 0;
    if (shadow) {
        const Shadow s = shadow(p);
        margin = marginFor(s, dpr);
        // A card filling its rounded clip casts the kept shadows of its shape.
        const RoundedShadow* kept = nullptr;
        if (clipRadius) {
            std::optional<Outline> o;
            if (outline)
                o = outline(p);
            kept = &roundedShadow(s, o, *clipRadius, dpr);
            if (kept->margin != margin || !isShape(content, *kept))
                kept = nullptr;
        }
        if (kept) {
            result = stretched(*kept, content.size());
        } else {
            result = QImage(content.size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
            result.fill(Qt::transparent);
        }
        {
            QPainter pt(&result);
            pt.drawImage(margin, margin, content);
        }
        if (!kept)
            result = shadowed(result, s, dpr);
    }
    result.setDevicePixelRatio(dpr);
    painter->setWorldTransform(QTransform());
    painter->drawImage(QPointF(offset) - QPointF(margin / dpr, margin / dpr), result);
    painter->setWorldTransform(world);
}

void ShadowEffect::drawCast(QPainter* painter)
{
    const Pal& p = Pal::of(owner_.data());
    const QRectF box = QRectF(owner_->rect());
    if (shadow) {
        if (!kept_)
            kept_ = new KeptShadow;
        kept_->paint(*painter, box, shadow(p), p, caster);
    }
    if (draws) {
        painter->save();
        draws(*painter);
        painter->restore();
    } else {
        drawSource(painter);
    }
    if (outline) {
        const Outline o = outline(p);
        const qreal r = clipRadius.value_or(0);
        const qreal inset = o.width / 4; // the half of a centred line that a clip would keep
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(o.colour, o.width / 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), r - inset, r - inset);
        painter->restore();
    }
}

ShadowEffect::~ShadowEffect()
{
    delete kept_;
}

void KeptShadow::paint(QPainter& painter, const QRectF& box, const ShadowEffect::Shadow& s, const Pal& p,
                       const ShadowEffect::Caster& caster)
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const QList<QRgb> key = {s.colour.rgba(), QRgb(s.radius * 100), QRgb(s.times), QRgb(s.offset.x() * 100),
                             QRgb(s.offset.y() * 100), p.bg.rgba(), p.acFill.rgba(), p.ac.rgba()};
    if (image_.isNull() || for_ != box.size() || dpr_ != dpr || key_ != key) {
        margin_ = marginFor(s, dpr);
        const QSize pixels(int(std::ceil(box.width() * dpr)), int(std::ceil(box.height() * dpr)));
        QImage shape(pixels + QSize(2 * margin_, 2 * margin_), QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        {
            QPainter pt(&shape);
            pt.setRenderHint(QPainter::Antialiasing);
            pt.translate(margin_, margin_);
            pt.scale(dpr, dpr);
            caster(pt, QRectF(QPointF(), box.size()), p);
        }
        // Only the shadow is kept: the view draws itself over it.
        image_ = shadowsOf(shape, s, dpr);
        image_.setDevicePixelRatio(dpr);
        for_ = box.size();
        dpr_ = dpr;
        key_ = key;
    }
    painter.drawImage(box.topLeft() - QPointF(margin_ / dpr, margin_ / dpr), image_);
}

void KeptShadow::paintRounded(QPainter& painter, const QRectF& box, const ShadowEffect::Shadow& s, qreal radius)
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const QSize pixels(int(std::ceil(box.width() * dpr)), int(std::ceil(box.height() * dpr)));
    // Smaller than the kept corners (as roundedShadow() sizes them): blurred as it is.
    const int n = 2 * (int(std::ceil(radius * dpr)) + 1 + marginFor(s, dpr)) + 1;
    if (pixels.width() < n || pixels.height() < n) {
        paint(painter, box, s, Pal::darkPal(), [radius](QPainter& pt, const QRectF& shape, const Pal&) {
            pt.setPen(Qt::NoPen);
            pt.setBrush(Qt::black);
            pt.drawRoundedRect(shape, radius, radius);
        });
        return;
    }
    const RoundedShadow& r = roundedShadow(s, std::nullopt, radius, dpr);
    if (image_.isNull() || for_ != box.size() || dpr_ != dpr || key_ != r.key) {
        image_ = stretched(r, pixels);
        image_.setDevicePixelRatio(dpr);
        margin_ = r.margin;
        for_ = box.size();
        dpr_ = dpr;
        key_ = r.key;
    }
    painter.drawImage(box.topLeft() - QPointF(margin_ / dpr, margin_ / dpr), image_);
}

void KeptShadow::keepRounded(const ShadowEffect::Shadow& s, qreal radius, qreal dpr)
{
    roundedShadow(s, std::nullopt, radius, dpr);
}
