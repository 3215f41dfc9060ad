#include "winpe/windows/page_font_gdi.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "winpe/i18n/i18n.h"
#include "winpe/page_font.h"
#include "winpe/pages/canvas.h"
#include "winpe/windows/gdi_canvas.h"
#include "winpe/windows/gdi_handles.h"

namespace orlix::winpe::windows {

namespace {

// The page's body text size; glyph coverage does not depend on it.
constexpr int probeFontSize = 16;

std::string narrow(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// Answers with the font the pages would create for a face, selected into a
// memory context of the screen.
class GdiGlyphProbe final : public GlyphProbe {
public:
    GdiGlyphProbe() : dc_(nullptr) {}

    bool usable() const { return dc_.get() != nullptr; }

    std::string selectedFace(std::string_view face) override {
        OwnedObject font(createPageFont(face, probeFontSize, pages::fontRegular));
        Selection selected(dc_.get(), font.get());
        wchar_t name[LF_FACESIZE] = {};
        if (font.get() == nullptr || GetTextFaceW(dc_.get(), LF_FACESIZE, name) <= 0) return {};
        return narrow(name);
    }

    std::u32string missingGlyphs(std::string_view face, std::u32string_view characters) override {
        OwnedObject font(createPageFont(face, probeFontSize, pages::fontRegular));
        if (font.get() == nullptr) return std::u32string(characters);
        Selection selected(dc_.get(), font.get());
        // GetGlyphIndicesW maps UTF-16 units one to one, so only characters
        // of the basic plane can be asked; the catalogs hold no others.
        std::u32string missing;
        std::wstring asked;
        for (char32_t c : characters) {
            if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF))
                missing.push_back(c);
            else
                asked.push_back(static_cast<wchar_t>(c));
        }
        std::vector<WORD> glyphs(asked.size());
        if (!asked.empty() && GetGlyphIndicesW(dc_.get(), asked.data(), static_cast<int>(asked.size()), glyphs.data(),
                                               GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
            return std::u32string(characters);
        for (size_t i = 0; i < asked.size(); ++i)
            if (glyphs[i] == 0xFFFF) missing.push_back(asked[i]);
        std::ranges::sort(missing);
        return missing;
    }

    std::vector<std::string> installedFaces() override {
        LOGFONTW all{};
        all.lfCharSet = DEFAULT_CHARSET;  // every family in every character set, an empty face: all faces
        std::vector<std::string> faces;
        EnumFontFamiliesExW(dc_.get(), &all, collectFace, reinterpret_cast<LPARAM>(&faces), 0);
        return faces;
    }

private:
    static int CALLBACK collectFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM param) {
        auto& faces = *reinterpret_cast<std::vector<std::string>*>(param);
        // "@" names the vertical variant of a CJK family; the page is horizontal.
        if (font->lfFaceName[0] == L'@') return 1;
        std::string face = narrow(font->lfFaceName);
        if (!face.empty() && std::ranges::find(faces, face) == faces.end()) faces.push_back(std::move(face));
        return 1;
    }

    MemoryDC dc_;
};

}  // namespace

std::string settlePageFont(std::FILE* console) {
    const std::string language = i18n::CurrentLanguage();
    GdiGlyphProbe probe;
    // Without a screen context nothing can be asked, and the window could
    // not paint either: keep the language asked for.
    if (!probe.usable()) return std::string(pages::pageFontFace);
    const PageFont font = choosePageFont(language, probe);
    if (font.language != language) i18n::SetLanguage(font.language);
    if (!font.notice.empty()) {
        std::fprintf(console, "orlix-winpe: %s\n", font.notice.c_str());
        std::fflush(console);
    }
    return font.face;
}

}  // namespace orlix::winpe::windows
