// The program keeps the message table deflated; every text it gives back must be
// the language file's text, byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "look/strings.hpp"
#include "run/language.hpp"

namespace nmb {
namespace {

// The language files themselves, in the column order of kLanguageTags.
constexpr std::string_view kEnUs[] = {
#include "look/lang/en_US.inc"
};
constexpr std::string_view kArEg[] = {
#include "look/lang/ar_EG.inc"
};
constexpr std::string_view kDeDe[] = {
#include "look/lang/de_DE.inc"
};
constexpr std::string_view kEsEs[] = {
#include "look/lang/es_ES.inc"
};
constexpr std::string_view kFrFr[] = {
#include "look/lang/fr_FR.inc"
};
constexpr std::string_view kIdId[] = {
#include "look/lang/id_ID.inc"
};
constexpr std::string_view kItIt[] = {
#include "look/lang/it_IT.inc"
};
constexpr std::string_view kJaJp[] = {
#include "look/lang/ja_JP.inc"
};
constexpr std::string_view kKoKr[] = {
#include "look/lang/ko_KR.inc"
};
constexpr std::string_view kPlPl[] = {
#include "look/lang/pl_PL.inc"
};
constexpr std::string_view kPtBr[] = {
#include "look/lang/pt_BR.inc"
};
constexpr std::string_view kRuRu[] = {
#include "look/lang/ru_RU.inc"
};
constexpr std::string_view kThTh[] = {
#include "look/thai_words/th_TH.inc"  // lang/th_TH.inc with its words marked
};
constexpr std::string_view kTrTr[] = {
#include "look/lang/tr_TR.inc"
};
constexpr std::string_view kViVn[] = {
#include "look/lang/vi_VN.inc"
};
constexpr std::string_view kZhCn[] = {
#include "look/lang/zh_CN.inc"
};
constexpr std::string_view kZhTw[] = {
#include "look/lang/zh_TW.inc"
};

constexpr std::array<const std::string_view*, kLanguageCount> kSources = {
    kEnUs, kArEg, kDeDe, kEsEs, kFrFr, kIdId, kItIt, kJaJp, kKoKr,
    kPlPl, kPtBr, kRuRu, kThTh, kTrTr, kViVn, kZhCn, kZhTw};

static_assert(std::size(kEnUs) == kMessageCount && std::size(kArEg) == kMessageCount &&
              std::size(kDeDe) == kMessageCount && std::size(kEsEs) == kMessageCount &&
              std::size(kFrFr) == kMessageCount && std::size(kIdId) == kMessageCount &&
              std::size(kItIt) == kMessageCount && std::size(kJaJp) == kMessageCount &&
              std::size(kKoKr) == kMessageCount && std::size(kPlPl) == kMessageCount &&
              std::size(kPtBr) == kMessageCount && std::size(kRuRu) == kMessageCount &&
              std::size(kThTh) == kMessageCount && std::size(kTrTr) == kMessageCount &&
              std::size(kViVn) == kMessageCount && std::size(kZhCn) == kMessageCount &&
              std::size(kZhTw) == kMessageCount);

class PackedTable : public ::testing::Test {
protected:
    void TearDown() override { SetCurrentLanguage(0); }
};

// Each language is inflated on its first use, in whatever order the languages come.
// Backwards first, so that a language is inflated before English has been asked for.
TEST_F(PackedTable, EveryCellIsItsSourceText) {
    for (std::size_t n = 0; n < kLanguageCount; ++n) {
        const std::size_t language = kLanguageCount - 1 - n;
        for (std::size_t index = 0; index < kMessageCount; ++index) {
            EXPECT_EQ(MessageCell(index, language), kSources[language][index])
                << kLanguageTags[language] << " message " << index;
        }
    }
}

TEST_F(PackedTable, LocalizedTextFallsBackToTheEnglishSource) {
    for (std::size_t language = 0; language < kLanguageCount; ++language) {
        SetCurrentLanguage(language);
        for (std::size_t index = 0; index < kMessageCount; ++index) {
            const std::string_view source = kSources[language][index];
            EXPECT_EQ(LocalizedText(index), source.empty() ? kEnUs[index] : source)
                << kLanguageTags[language] << " message " << index;
        }
    }
}

// The texts stay where they are: a text given out once is the same memory later.
TEST_F(PackedTable, TextsLiveOn) {
    const std::string_view first = MessageCell(24, 3);
    for (std::size_t language = 0; language < kLanguageCount; ++language) (void)MessageCell(0, language);
    const std::string_view again = MessageCell(24, 3);
    EXPECT_EQ(first.data(), again.data());
    EXPECT_EQ(first, kEsEs[24]);
}

}  // namespace
}  // namespace nmb
