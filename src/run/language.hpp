// The display language: one of seventeen tags, chosen once at start.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace nmb {

inline constexpr std::size_t kLanguageCount = 17;

// The language tags; the index is the column of the message table.
inline constexpr std::array<std::string_view, kLanguageCount> kLanguageTags = {
    "en-US", "ar-EG", "de-DE", "es-ES", "fr-FR", "id-ID", "it-IT", "ja-JP", "ko-KR",
    "pl-PL", "pt-BR", "ru-RU", "th-TH", "tr-TR", "vi-VN", "zh-CN", "zh-TW"};

// The language for a locale text (an environment value or a Windows locale name).
std::size_t LanguageForLocale(std::string_view locale);

// Whether the language's script reads from right to left (Arabic).
bool IsRightToLeft(std::size_t language);

// The process-wide display language; en-US (0) until SetCurrentLanguage.
std::size_t CurrentLanguage();
// Written once at start, before any other thread exists.
void SetCurrentLanguage(std::size_t index);

}  // namespace nmb
