/*
 * Draws a one-caption widget from stored settings. The appearance setters store a value and ask
 * for a repaint, and those that can change the text's size also tell the layout. Painting reads
 * the settings back: background first, then text, then the frame. One timer serves both kinds of
 * blinking by flipping a single phase flag that the colour choices consult. Mouse presses on a
 * link either open it or emit a signal.
 */
#include "ui/Label.h"

#include "ui/ControlId.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kMaxStrips = 100;
// Length of one phase, so a full off-and-on cycle takes one second.
constexpr int kBlinkIntervalMs = 500;

} // namespace

std::vector<CLabel::Strip> CLabel::GradientStrips(int width, QColor from, QColor to)
{
    std::vector<Strip> strips;
    if (width <= 0)
        return strips;
    // The early return above keeps n at 1 or more, so the divisions below are valid. Under 100
    // pixels each strip is one pixel wide.
    const int n = std::clamp(width, 1, kMaxStrips);
    const int stripWidth = width / n;
    // Each channel moves in 8.8 fixed point, so a 255-step gradient over few strips stays exact.
    const auto step = [n](int a, int b) { return ((b - a) * 256) / n; };
    // The steps may be negative when a channel gets darker. From 0 to 255 over 100 strips the step
    // is 65280 / 100 = 652, and the last strip gets 99 * 652 >> 8 = 252, one step before the end
    // colour.
    const int dr = step(from.red(), to.red());
    const int dg = step(from.green(), to.green());
    const int db = step(from.blue(), to.blue());
    int r = from.red() * 256;
    int g = from.green() * 256;
    int b = from.blue() * 256;
    for (int i = 0; i < n; ++i) {
        const int x = i * stripWidth;
        // The last strip takes what the integer division left over: for width 205, 99 strips of 2
        // pixels end at 198 and the last one is 7 wide.
        const int w = i == n - 1 ? width - x : stripWidth;
        strips.push_back({x, w, QColor(std::clamp(r >> 8, 0, 255), std::clamp(g >> 8, 0, 255),
                                       std::clamp(b >> 8, 0, 255))});
        r += dr;
        g += dg;
        b += db;
    }
    return strips;
}

// The text colour is copied from the palette here, so later palette changes leave it alone until
// SetForeColor is called. The timer is a child of the label and is destroyed with it.
CLabel::CLabel(const QString& text, QWidget* parent)
    : QFrame(parent), m_text(text), m_foreColor(palette().color(QPalette::WindowText)), m_font(font()),
      m_blinkTimer(new QTimer(this)), m_openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    m_blinkTimer->setInterval(kBlinkIntervalMs);
    connect(m_blinkTimer, &QTimer::timeout, this, &CLabel::ToggleBlink);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CLabel::SetBackColor(QColor color, QColor endColor, bool gradient)
{
    m_gradientFrom = color;
    m_gradientTo = endColor;
    m_bGradient = gradient;
    // A gradient leaves the stored solid colour as it was, and CurrentTextColor and BackColor() go
    // on using that one.
    if (!gradient)
        m_backColor = color;
    Redraw();
}

void CLabel::SetForeColor(QColor color)
{
    m_foreColor = color;
    Redraw();
}

void CLabel::SetCaption(const QString& text)
{
    m_text = text;
    updateGeometry();
    Redraw();
}

void CLabel::SetBold(bool bold)
{
    m_font.setWeight(bold ? QFont::Bold : QFont::Normal);
    setFont(m_font);
    updateGeometry();
    Redraw();
}

void CLabel::SetFaceName(const QString& face)
{
    m_font.setFamily(face);
    setFont(m_font);
    updateGeometry();
    Redraw();
}

void CLabel::SetUnderline(bool underline)
{
    m_font.setUnderline(underline);
    setFont(m_font);
    Redraw();
}

void CLabel::SetItalic(bool italic)
{
    m_font.setItalic(italic);
    setFont(m_font);
    Redraw();
}

void CLabel::SetPointSize(int points)
{
    // QFont accepts only sizes above zero, so other values keep the current size.
    if (points > 0)
        m_font.setPointSize(points);
    setFont(m_font);
    updateGeometry();
    Redraw();
}

void CLabel::SetSunkenEdge(bool sunken)
{
    setFrameStyle(sunken ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
}

// Shares the one frame style with SetSunkenEdge: the later call replaces the earlier, and false
// from either removes the frame.
void CLabel::SetThinBorder(bool border)
{
    setFrameStyle(border ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
    setLineWidth(1);
}

void CLabel::SetNoBackground(bool none)
{
    m_bNoBackground = none;
    setAttribute(Qt::WA_TranslucentBackground, none);
    setAutoFillBackground(false);
    Redraw();
}

bool CLabel::IsBlinkTimerRunning() const
{
    return m_blinkTimer->isActive();
}

void CLabel::StopBlinkTimer()
{
    m_blinkTimer->stop();
}

// Both blink kinds share the timer and the mode, so starting one replaces the other, and false
// stops whichever is running. Blinking begins in the off phase, and the first timeout brings the
// text back.
void CLabel::StartTextBlink(bool blink)
{
    StopBlinkTimer();
    if (blink) {
        m_bBlinkOn = false;
        m_blinkMode = BlinkMode::Text;
        m_blinkTimer->start();
        Redraw();
    } else {
        m_blinkMode = BlinkMode::None;
    }
}

void CLabel::StartBackBlink(bool blink)
{
    StopBlinkTimer();
    if (blink) {
        m_bBlinkOn = false;
        m_blinkMode = BlinkMode::Background;
        m_blinkTimer->start();
    } else {
        m_blinkMode = BlinkMode::None;
        Redraw(); // leave the background as it is when blinking stops, not half-way
    }
}

void CLabel::ToggleBlink()
{
    m_bBlinkOn = !m_bBlinkOn;
    Redraw();
}

void CLabel::SetWebLink(bool link, bool notifyParent)
{
    // Web and mail links share this mode, so the last setter called decides, even when it passes
    // false.
    m_linkMode = link ? LinkMode::Web : LinkMode::None;
    m_bNotifyParent = notifyParent;
}

void CLabel::SetHoverCursor(const QCursor& cursor)
{
    m_cursor = cursor;
    setCursor(cursor);
}

void CLabel::SetShadowText(bool shadow, bool raised)
{
    m_bShadow = shadow;
    m_bShadowRaised = raised;
    Redraw();
}

void CLabel::SetRotation(int degrees, bool rotate)
{
    m_nAngle = degrees;
    m_bRotate = rotate;
    updateGeometry();
    Redraw();
}

void CLabel::SetHighlightColor(QColor color)
{
    m_highlightColor = color;
    Redraw();
}

void CLabel::SetLogFont(const QFont& font)
{
    m_font = font;
    setFont(m_font);
    updateGeometry();
    Redraw();
}

void CLabel::SetMailLink(bool link, bool notifyParent)
{
    m_linkMode = link ? LinkMode::Mail : LinkMode::None;
    m_bNotifyParent = notifyParent;
}

void CLabel::SetLinkTarget(const QString& target)
{
    m_linkTarget = target;
}

void CLabel::SetTextAlignment(Qt::Alignment alignment, bool wordWrap)
{
    m_alignment = alignment;
    m_bWordWrap = wordWrap;
    Redraw();
}

QColor CLabel::CurrentTextColor() const
{
    // In the off phase the text is drawn in the solid background colour, or in black when none was
    // set.
    if (m_blinkMode == BlinkMode::Text && !m_bBlinkOn)
        return m_backColor.value_or(QColor(Qt::black));
    return m_foreColor;
}

QSize CLabel::sizeHint() const
{
    const QFontMetrics metrics(m_font);
    const QSize text = metrics.size(Qt::TextShowMnemonic, m_text);
    const int frame = 2 * frameWidth();
    QSize hint(text.width() + 4 + frame, text.height() + 2 + frame);
    // Unless the text is upright or upside down, a square on the longer side is requested: an 80
    // by 20 hint becomes 80 by 80.
    if (m_bRotate && m_nAngle % 180 != 0) {
        const int side = std::max(hint.width(), hint.height());
        hint = QSize(side, side);
    }
    return hint;
}

QSize CLabel::minimumSizeHint() const
{
    // Wrapped text lets a layout squeeze the width to nothing, while the height stays that of the
    // unwrapped hint.
    return m_bWordWrap ? QSize(0, sizeHint().height()) : sizeHint();
}

void CLabel::Redraw()
{
    // update() only schedules a paint, so several setters called in a row normally cost one
    // repaint.
    update();
    // A label without background shows what lies behind it: the parent repaints that part.
    if (m_bNoBackground && parentWidget() != nullptr)
        parentWidget()->update(geometry());
}

void CLabel::PaintBackground(QPainter& painter, const QRect& area) const
{
    // In the off phase both the gradient and the solid colour give way to the palette's button
    // colour.
    const bool blankedByBlink = m_blinkMode == BlinkMode::Background && !m_bBlinkOn;
    if (m_bGradient && !blankedByBlink) {
        for (const Strip& strip : GradientStrips(area.width(), m_gradientFrom, m_gradientTo))
            painter.fillRect(QRect(area.left() + strip.x, area.top(), strip.width, area.height()), strip.color);
        return;
    }
    if (m_backColor && !blankedByBlink)
        painter.fillRect(area, *m_backColor);
    else
        painter.fillRect(area, palette().color(QPalette::Button));
}

void CLabel::PaintText(QPainter& painter, const QRect& area) const
{
    painter.setFont(m_font);
    if (m_bRotate) {
        const QFontMetrics metrics(m_font);
        painter.save();
        painter.translate(area.center());
        // QPainter turns clockwise for positive angles, so the minus sign makes positive settings
        // turn counter-clockwise. The text is centred on its width with its baseline through the
        // middle; alignment, wrapping and shadow do not apply on this path.
        painter.rotate(-m_nAngle);
        painter.setPen(CurrentTextColor());
        painter.drawText(QPoint(-metrics.horizontalAdvance(m_text) / 2, 0), m_text);
        painter.restore();
        return;
    }
    int flags = static_cast<int>(m_alignment) | Qt::TextExpandTabs;
    if (m_bWordWrap)
        flags |= Qt::TextWordWrap;
    painter.setPen(CurrentTextColor());
    painter.drawText(area, flags, m_text);
    if (m_bShadow) {
        // The second copy is drawn over the first, one pixel right and down when raised, otherwise
        // left and up.
        const int shift = m_bShadowRaised ? 1 : -1;
        painter.setPen(m_highlightColor);
        painter.drawText(area.translated(shift, shift), flags, m_text);
    }
}

void CLabel::paintEvent(QPaintEvent* event)
{
    const QRect area = contentsRect();
    if (m_bNoBackground) {
        QPainter painter(this);
        PaintText(painter, area);
    } else {
        // Painted off-screen first, so a blinking or gradient label never flickers.
        QPixmap buffer(area.size() * devicePixelRatioF());
        // The pixmap is sized in device pixels; setting the ratio lets the painter work in logical
        // ones. At ratio 2, a 100 by 20 area uses a 200 by 40 buffer.
        buffer.setDevicePixelRatio(devicePixelRatioF());
        {
            // This painter must end before the pixmap is drawn, hence the inner scope.
            // PaintBackground covers the whole area, which matters because a new pixmap starts
            // with undefined content.
            QPainter offscreen(&buffer);
            const QRect local(QPoint(0, 0), area.size());
            PaintBackground(offscreen, local);
            PaintText(offscreen, local);
        }
        QPainter painter(this);
        painter.drawPixmap(area.topLeft(), buffer);
    }
    QFrame::paintEvent(event); // the frame, when there is one
}

void CLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_linkMode != LinkMode::None) {
        if (m_bNotifyParent) {
            // The owner gets only the control id and nothing is opened, whichever link mode is
            // set.
            emit linkClicked(ControlIdOf(this));
        } else if (m_linkMode == LinkMode::Web) {
            // Without a separate target the caption itself serves as the address; fromUserInput
            // supplies a missing scheme.
            m_openUrl(QUrl::fromUserInput(m_linkTarget.isEmpty() ? m_text : m_linkTarget));
        } else {
            m_openUrl(QUrl(QStringLiteral("mailto:") + m_text));
        }
    }
    QFrame::mousePressEvent(event);
}

void CLabel::changeEvent(QEvent* event)
{
    // The button-face colour follows the palette (a new look, a theme change).
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        Redraw();
    QFrame::changeEvent(event);
}
