// The reader of the CDN's metadata.txt: one flat object of text members that
// maps Android image names to the MD5 digests of their image bundles.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nmb {

// The digest of `wanted` (32 lowercase hex digits) from the document text, or
// the first error met in one left-to-right scan. Only the subset the server
// writes is accepted: no escapes, no values other than strings. Pure; logs nothing.
std::expected<std::string, std::string> ReadMetadataDigest(std::string_view document, std::string_view wanted);

}  // namespace nmb
