// A Canvas that keeps every call in order instead of drawing, so the pages
// can be checked without a window: which shapes were filled where and in
// which colour, and which texts were placed how.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "winpe/pages/canvas.h"

namespace orlix::winpe::pages {

struct DrawCall {
    enum class Kind { RoundRect, Ellipse, Text, TextInRect };
    Kind kind = Kind::RoundRect;
    Rect rect;  // Text: only left and top (the anchor point) are set
    int cornerWidth = 0;
    int cornerHeight = 0;
    Color color;
    std::string text;
    Font font;
    std::optional<TextLayout> layout;  // TextInRect only
};

class RecordingCanvas final : public Canvas {
public:
    void fillRoundRect(Rect r, int cornerWidth, int cornerHeight, Color color) override;
    void fillEllipse(Rect r, Color color) override;
    void drawText(Point at, std::string_view text, const Font& font, Color color) override;
    void drawTextInRect(Rect r, std::string_view text, const Font& font, Color color, TextLayout layout) override;

    const std::vector<DrawCall>& calls() const { return calls_; }
    // Every text call whose text is exactly `text`, in drawing order.
    std::vector<DrawCall> texts(std::string_view text) const;
    // Every shape filled in `color`, in drawing order.
    std::vector<DrawCall> fills(Color color) const;
    // The texts drawn, in order.
    std::vector<std::string> allTexts() const;

private:
    std::vector<DrawCall> calls_;
};

}  // namespace orlix::winpe::pages
