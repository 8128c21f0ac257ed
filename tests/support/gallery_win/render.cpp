/*
 * Turns a gallery screen into pixels, finds the characters its fonts cannot show, and writes
 * canvases as PNG files. Drawing and glyph checks share the caller's drawing context: the frame is
 * measured and rasterised with it, and the coverage check borrows its memory DC, puts its own
 * fonts into it for a while and then restores the old one. Coverage is decided in steps: first the
 * font itself, then the faces linked in the registry to the names that font goes by. Saving needs
 * only a canvas, so it can follow drawing at any time.
 */
#include "gallery_win/render.hpp"

#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"
#include "run/language.hpp"
#include "win/base/wide.hpp"
#include "win/sys/system.hpp"

namespace nmb::gallery {

namespace gp = Gdiplus::DllExports;

namespace {

constexpr wchar_t kSystemLink[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink";

// The faces of the SystemLink entries ("FILE.TTC,Face[,scaling]") of one face name.
std::vector<std::wstring> LinkedFaces(const std::wstring& face) {
    std::vector<std::wstring> faces;
    DWORD bytes = 0;
    // The first call passes no buffer and only asks for the size in bytes. A face without an entry
    // ends here with an empty list.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSystemLink, face.c_str(), RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes == 0) {
        return faces;
    }
    // The size is in bytes, so it is halved for wide characters. The extra zero element makes sure
    // the walk below meets an empty string and stops.
    std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSystemLink, face.c_str(), RRF_RT_REG_MULTI_SZ, nullptr, data.data(), &bytes) !=
        ERROR_SUCCESS) {
        return faces;
    }
    for (const wchar_t* entry = data.data(); *entry; entry += wcslen(entry) + 1) {
        std::wstring text(entry);
        // "MSGOTHIC.TTC,MS UI Gothic,128,96" becomes "MS UI Gothic": the text up to the first
        // comma is cut off, then everything from the next one. An entry without a comma names no
        // face and is skipped.
        const std::size_t comma = text.find(L',');
        if (comma == std::wstring::npos) continue;
        std::wstring name = text.substr(comma + 1);
        const std::size_t end = name.find(L',');
        if (end != std::wstring::npos) name.resize(end);
        while (!name.empty() && name.front() == L' ') name.erase(name.begin());
        if (!name.empty()) faces.push_back(name);
    }
    return faces;
}

// A name (1: family, 4: full name; Windows English where there is one) of the font
// file selected into `dc`, read from its name table.
std::wstring FileName(HDC dc, unsigned wanted) {
    // GetFontData wants the table tag with its first letter in the lowest byte, hence the reversed
    // shifts.
    constexpr DWORD kName = 'n' | ('a' << 8) | ('m' << 16) | (static_cast<DWORD>('e') << 24);
    const DWORD size = GetFontData(dc, kName, 0, nullptr, 0);
    if (size == GDI_ERROR || size < 6) return {};
    std::vector<std::uint8_t> table(size);
    if (GetFontData(dc, kName, 0, table.data(), size) != size) return {};
    // Font tables are big-endian. An offset past the end reads as 0, so a truncated table cannot
    // cause a read outside the vector.
    auto u16 = [&](std::size_t at) -> unsigned { return at + 1 < size ? (table[at] << 8) | table[at + 1] : 0; };
    const unsigned count = u16(2);
    const unsigned strings = u16(4);
    std::wstring best;
    int best_rank = -1;
    for (unsigned i = 0; i < count; ++i) {
        // Records of 12 bytes follow the 6-byte header, so record 2 starts at byte 30.
        const std::size_t record = 6 + 12 * static_cast<std::size_t>(i);
        const unsigned platform = u16(record), language = u16(record + 4), id = u16(record + 6);
        const unsigned length = u16(record + 8), offset = u16(record + 10);
        if (id != wanted || platform != 3 || strings + offset + length > size) continue;
        // US English outranks other languages, and between equal ranks the first record stays.
        const int rank = language == 0x409 ? 2 : 1;
        if (rank <= best_rank) continue;
        std::wstring name;
        for (unsigned k = 0; k + 1 < length; k += 2) name.push_back(static_cast<wchar_t>(u16(strings + offset + k)));
        best = name;
        best_rank = rank;
    }
    return best;
}

// The names under which links may be kept for the selected font: the face asked for,
// and the full name and family of the font file it really got (a stand-in under Wine).
std::vector<std::wstring> ChainNames(HDC dc) {
    std::vector<std::wstring> names;
    auto add = [&names](const std::wstring& name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    wchar_t face[LF_FACESIZE] = {};
    if (GetTextFaceW(dc, LF_FACESIZE, face) > 0) add(face);
    add(FileName(dc, 4));
    add(FileName(dc, 1));
    return names;
}

// Which of `units` (UTF-16) the font selected into `dc` has no glyph for.
std::vector<bool> Lacking(HDC dc, const std::wstring& units) {
    std::vector<WORD> glyphs(units.size(), 0);
    // Starts as all lacking, so a failed glyph query reports every unit as missing instead of
    // none.
    std::vector<bool> lacking(units.size(), true);
    if (GetGlyphIndicesW(dc, units.c_str(), static_cast<int>(units.size()), glyphs.data(),
                         GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR) {
        return lacking;
    }
    for (std::size_t i = 0; i < units.size(); ++i) lacking[i] = glyphs[i] == 0xFFFF;
    return lacking;
}

// Fonts of the linked faces, by (face, LOGFONT height, weight).
struct LinkedFonts {
    // The map owns its fonts. Copying is disabled because two copies would delete the same
    // handles.
    std::map<std::tuple<std::wstring, LONG, LONG>, HFONT> fonts;
    LinkedFonts() = default;
    LinkedFonts(const LinkedFonts&) = delete;
    LinkedFonts& operator=(const LinkedFonts&) = delete;
    ~LinkedFonts() {
        for (auto& [key, font] : fonts) {
            if (font) DeleteObject(font);
        }
    }
};

}  // namespace

Drawn DrawScreen(const Screen& screen, win::DrawingContext& context) {
    Drawn drawn;
    drawn.frame = BuildScreen(screen, win::MeasureWith(context));
    const float s = context.scale;
    drawn.canvas = win::CreateCanvas(RoundToDevice(drawn.frame.width * s), RoundToDevice(drawn.frame.height * s));
    win::RasterizeFrame(drawn.frame, drawn.canvas, context);
    if (!drawn.frame.opaque) {
        const CanvasView view = drawn.canvas.view();
        for (int y = 0; y < view.height; ++y) {
            for (int x = 0; x < view.width; ++x) view.at(x, y)[3] = 255;
        }
    }
    return drawn;
}

namespace {

// Format characters the text stack lays out without drawing a glyph: the zero width
// space (dropped before drawing), the direction marks and the isolates.
bool IsFormatCharacter(wchar_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

MissingGlyphsFn GdiMissingGlyphs(win::DrawingContext& context) {
    // The returned function may be copied, and its copies share this font cache, which is freed
    // with the last of them. The context is held by reference and must outlive them all.
    auto linked = std::make_shared<LinkedFonts>();
    return [&context, linked](std::string_view text, float size, std::uint16_t weight) {
        std::u32string missing;
        HDC dc = context.memory_dc;
        HFONT font = win::GetFont(context, size, weight, false);
        if (!dc || !font) return missing;
        const std::wstring units = win::Wide(text);
        HGDIOBJ old = SelectObject(dc, font);
        std::vector<bool> lacking = Lacking(dc, units);
        bool any = false;
        for (std::size_t i = 0; i < units.size(); ++i) {
            // Control and format characters do not count, so a text whose other characters are all
            // covered skips the registry lookups.
            any = any || (lacking[i] && units[i] >= 0x20 && !IsFormatCharacter(units[i]));
        }
        if (any) {
            LOGFONTW base{};
            GetObjectW(font, sizeof base, &base);
            // The names are collected once, before the loop body selects a linked font. Asking
            // later would give the names of that font instead.
            for (const std::wstring& name : ChainNames(dc)) {
                for (const std::wstring& face : LinkedFaces(name)) {
                    // A new key starts as null and the font is created in place. One that could
                    // not be created stays null and is tried again at the next use.
                    HFONT& child = linked->fonts[{face, base.lfHeight, base.lfWeight}];
                    if (!child) {
                        LOGFONTW lf = base;
                        // Only the face changes; height and weight stay those of the base font.
                        // Longer names are cut to 31 characters, which keeps the final zero of the
                        // copied structure.
                        wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
                        child = CreateFontIndirectW(&lf);
                    }
                    if (!child) continue;
                    SelectObject(dc, child);
                    const std::vector<bool> in_child = Lacking(dc, units);
                    // A unit stays lacking only while every font so far lacks it: {1,1,0} with a
                    // linked font's {0,1,1} leaves {0,1,0}.
                    for (std::size_t i = 0; i < units.size(); ++i) lacking[i] = lacking[i] && in_child[i];
                }
            }
        }
        // Puts the earlier font back, so the shared DC does not keep a cached font selected when
        // the cache deletes it.
        SelectObject(dc, old);
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (!lacking[i] || units[i] < 0x20 || IsFormatCharacter(units[i])) continue;
            const char32_t c = units[i];
            // Each character is listed once, in order of first appearance.
            if (missing.find(c) == std::u32string::npos) missing.push_back(c);
        }
        return missing;
    };
}

// The index must be valid for kLanguageTags, as it is used unchecked. Settings not assigned here
// keep their defaults.
UiSettings LanguageSettings(std::size_t language) {
    UiSettings settings;
    settings.numbers = win::LocaleNumberFormat(win::Wide(kLanguageTags[language]).c_str());
    settings.right_to_left = IsRightToLeft(language);
    return settings;
}

std::expected<void, std::string> SavePng(const win::Canvas& canvas, const std::wstring& path) {
    const CanvasView view = canvas.view();
    if (!view.pixels) return std::unexpected(win::Narrow(path) + ": the canvas has no pixels");
    // GDI+ must be running before any of the flat calls below.
    win::StartGdiplus();
    Gdiplus::GpBitmap* bitmap = nullptr;
    // The DIB rows are top-down BGRA with premultiplied alpha: GDI+'s PARGB.
    if (gp::GdipCreateBitmapFromScan0(view.width, view.height, view.width * 4, PixelFormat32bppPARGB, view.pixels,
                                      &bitmap) != Gdiplus::Ok ||
        !bitmap) {
        return std::unexpected(win::Narrow(path) + ": GdipCreateBitmapFromScan0 failed");
    }
    // The PNG encoder of GDI+.
    const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    const Gdiplus::GpStatus status = gp::GdipSaveImageToFile(bitmap, path.c_str(), &png, nullptr);
    // The bitmap uses the canvas's pixels without copying them, so it is disposed of here, while
    // the canvas still exists, and before the status check so that a failed save releases it too.
    gp::GdipDisposeImage(bitmap);
    if (status != Gdiplus::Ok) {
        return std::unexpected(
            Format("{}: GdipSaveImageToFile failed with status {}", win::Narrow(path), static_cast<int>(status)));
    }
    return {};
}

}  // namespace nmb::gallery
