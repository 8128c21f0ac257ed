// Fuzzes the metadata.txt reader: any bytes must give either a 32-digit
// lowercase digest or one of its error texts, and a digest only when the
// document really names it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "manifest/metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is the wanted name, the rest the document.
    std::size_t cut = input.find('\n');
    std::string_view wanted = cut == std::string_view::npos ? std::string_view("Baklava64") : input.substr(0, cut);
    std::string_view document = cut == std::string_view::npos ? input : input.substr(cut + 1);

    auto result = nmb::ReadMetadataDigest(document, wanted);
    if (result) {
        if (!nmb::IsLowerHex(*result, 32)) std::abort();
        // The document must hold the wanted name in quotes.
        std::string quoted = "\"" + std::string(wanted) + "\"";
        if (document.find(quoted) == std::string_view::npos) std::abort();
    } else if (!result.error().starts_with("metadata.txt")) {
        std::abort();
    }

    // The same document behind a byte-order mark reads the same.
    auto with_bom = nmb::ReadMetadataDigest("\xEF\xBB\xBF" + std::string(document), wanted);
    if (!document.starts_with("\xEF\xBB\xBF") && with_bom != result) std::abort();
    return 0;
}
