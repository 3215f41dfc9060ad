/*
 * Turns each drawing call into a DrawCall appended to one list, which the query methods then
 * filter. The list is never cleared here, so a canvas used for two paints holds the calls of both.
 */
#include "winpe/pages/recording_canvas.h"

namespace orlix::winpe::pages {

namespace {

// Sets only what all calls share; the remaining fields keep their defaults unless the caller fills
// them in.
DrawCall shape(DrawCall::Kind kind, Rect r, Color color) {
    DrawCall call;
    call.kind = kind;
    call.rect = r;
    call.color = color;
    return call;
}

DrawCall text(DrawCall::Kind kind, Rect r, std::string_view text, const Font& font, Color color) {
    DrawCall call = shape(kind, r, color);
    // Copies the characters, since the view may point to a temporary that is gone once the drawing
    // call returns.
    call.text = std::string(text);
    call.font = font;
    return call;
}

}  // namespace

void RecordingCanvas::fillRoundRect(Rect r, int cornerWidth, int cornerHeight, Color color) {
    DrawCall call = shape(DrawCall::Kind::RoundRect, r, color);
    call.cornerWidth = cornerWidth;
    call.cornerHeight = cornerHeight;
    calls_.push_back(std::move(call));
}

void RecordingCanvas::fillEllipse(Rect r, Color color) { calls_.push_back(shape(DrawCall::Kind::Ellipse, r, color)); }

void RecordingCanvas::drawText(Point at, std::string_view t, const Font& font, Color color) {
    // The anchor point is stored as a rectangle of zero size, with right equal to left and bottom
    // equal to top.
    calls_.push_back(text(DrawCall::Kind::Text, {at.x, at.y, at.x, at.y}, t, font, color));
}

void RecordingCanvas::drawTextInRect(Rect r, std::string_view t, const Font& font, Color color, TextLayout layout) {
    DrawCall call = text(DrawCall::Kind::TextInRect, r, t, font, color);
    // Set only here, so an empty layout marks a call that had no rectangle to align in.
    call.layout = layout;
    calls_.push_back(std::move(call));
}

// Returns copies, which stay valid when later drawing makes the list grow.
std::vector<DrawCall> RecordingCanvas::texts(std::string_view text) const {
    std::vector<DrawCall> out;
    for (const DrawCall& c : calls_)
        if ((c.kind == DrawCall::Kind::Text || c.kind == DrawCall::Kind::TextInRect) && c.text == text)
            out.push_back(c);
    return out;
}

std::vector<DrawCall> RecordingCanvas::fills(Color color) const {
    std::vector<DrawCall> out;
    // The kind is checked as well as the colour, so a text drawn in the same colour is not counted
    // as a fill.
    for (const DrawCall& c : calls_)
        if ((c.kind == DrawCall::Kind::RoundRect || c.kind == DrawCall::Kind::Ellipse) && c.color == color)
            out.push_back(c);
    return out;
}

std::vector<std::string> RecordingCanvas::allTexts() const {
    std::vector<std::string> out;
    for (const DrawCall& c : calls_)
        if (c.kind == DrawCall::Kind::Text || c.kind == DrawCall::Kind::TextInRect) out.push_back(c.text);
    return out;
}

}  // namespace orlix::winpe::pages
