#pragma once
// CLabel: a static text with its own painting: solid or gradient background, blinking text
// or background, web and mail links, shadow text and rotated text. The merge wizard uses it
// for its title and step captions.

#include <QColor>
#include <QCursor>
#include <QFrame>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QTimer;

class CLabel : public QFrame {
    Q_OBJECT
public:
    enum class BlinkMode { None, Text, Background };
    enum class LinkMode { None, Web, Mail };

    // One vertical strip of a gradient background.
    struct Strip {
        int x;
        int width;
        QColor color;
    };
    // The strips a gradient from `from` to `to` is painted with over `width` pixels: at most
    // 100, the last one reaching the right edge; each colour steps one n-th of the way in
    // fixed point with 8 fraction bits.
    static std::vector<Strip> GradientStrips(int width, QColor from, QColor to);

    explicit CLabel(const QString& text = {}, QWidget* parent = nullptr);

    void SetBackColor(QColor color, QColor endColor = {}, bool gradient = false);
    void SetForeColor(QColor color);
    void SetCaption(const QString& text);
    void SetBold(bool bold);
    void SetFaceName(const QString& face);
    void SetUnderline(bool underline);
    void SetItalic(bool italic);
    void SetPointSize(int points);
    void SetSunkenEdge(bool sunken);
    void SetThinBorder(bool border);
    void SetNoBackground(bool none);
    void StartTextBlink(bool blink);
    void StartBackBlink(bool blink);
    void SetWebLink(bool link, bool notifyParent = false);
    void SetHoverCursor(const QCursor& cursor);
    void SetShadowText(bool shadow, bool raised = true);
    void SetRotation(int degrees, bool rotate = true);
    void SetHighlightColor(QColor color);
    void SetLogFont(const QFont& font);
    void SetMailLink(bool link, bool notifyParent = false);
    void SetLinkTarget(const QString& target);
    // Layout of the text: left, centre or right, with or without word wrap.
    void SetTextAlignment(Qt::Alignment alignment, bool wordWrap);

    QString Caption() const { return m_text; }
    QColor ForeColor() const { return m_foreColor; }
    std::optional<QColor> BackColor() const { return m_backColor; }
    BlinkMode Blink() const { return m_blinkMode; }
    bool BlinkState() const { return m_bBlinkOn; }
    bool IsBlinkTimerRunning() const;
    LinkMode Link() const { return m_linkMode; }
    // The colour the text is painted in right now (blinking text takes the background's).
    QColor CurrentTextColor() const;

    // How a link is opened; tests replace it.
    void SetUrlOpener(std::function<void(const QUrl&)> opener) { m_openUrl = std::move(opener); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A click on a link label whose owner asked to be told instead of opening the link.
    void linkClicked(int controlId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Redraw();
    void StopBlinkTimer();
    void ToggleBlink();
    void PaintBackground(QPainter& painter, const QRect& area) const;
    void PaintText(QPainter& painter, const QRect& area) const;

    QString m_text;
    QColor m_foreColor;
    QColor m_highlightColor{255, 255, 255};
    std::optional<QColor> m_backColor; // the custom solid background
    QColor m_gradientFrom;
    QColor m_gradientTo;
    bool m_bGradient = false;
    QFont m_font;
    bool m_bBlinkOn = false;
    BlinkMode m_blinkMode = BlinkMode::None;
    QTimer* m_blinkTimer;
    LinkMode m_linkMode = LinkMode::None;
    bool m_bNotifyParent = false;
    QString m_linkTarget;
    bool m_bNoBackground = false;
    bool m_bShadow = false;
    bool m_bShadowRaised = true;
    bool m_bRotate = false;
    int m_nAngle = 0;
    std::optional<QCursor> m_cursor;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool m_bWordWrap = true;
    std::function<void(const QUrl&)> m_openUrl;
};
