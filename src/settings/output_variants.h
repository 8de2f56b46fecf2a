#pragma once
// Size budgets and output variants as the user writes them. A size is "500K", "2M" or a
// number of bytes (K = 1000 bytes, M = 1000000, as file managers count). A variant is a set of
// overrides of the run's settings for one more output of every page: "w=320,f=webp,q=75";
// several are stored as one text separated by ";" (the Variants key).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/convert_settings.h"

namespace pelmora {

// The largest size budget: what the MaxSize key holds.
inline constexpr std::int64_t kMaxSizeBudget = 2'000'000'000;

// "500K", "1.5M", "800000", "64KB" (B, K or M, optionally with B after K or M, any case):
// the number of bytes, rounded down. Throws Error for anything else, less than 1 byte or more
// than kMaxSizeBudget.
std::int64_t parseByteSize(std::string_view text);
// bytes as a user reads it: "612 bytes", "500 KB", "612.3 KB", "1.5 MB".
std::string byteSizeText(std::int64_t bytes);

// The suffix a variant's files get after the row's base name: the one given, else from the
// size ("-320w", "-h640", "-320x640"), else the format's name ("-webp"), else the quality
// ("-q75") or the budget ("-500K").
std::string variantSuffix(const OutputVariant& variant);

// One variant: comma-separated key=value pairs with the keys w, h, f (a format name as
// --format takes it: jpg, webp, png ...), q, suffix and max-size. Throws Error naming the
// variant and what is wrong: an unknown or repeated key, a number out of range, a format that
// does not exist, a suffix that is not a plain part of a file name, no key at all.
OutputVariant parseVariant(std::string_view text);
// Variants separated by ";" (empty parts are skipped). Throws Error as parseVariant does, and
// when two variants would give their files the same suffix and format.
std::vector<OutputVariant> parseVariantList(std::string_view text);
// The text parseVariant reads back to variant, keys in a fixed order.
std::string variantText(const OutputVariant& variant);
std::string variantListText(const std::vector<OutputVariant>& variants);

// The format a variant's name stands for: "jpg", "jpeg", "webp", "tif", "heif" ... as
// --format takes them, ASCII case-insensitive; none for "same" and unknown names.
std::optional<OutputFormat> outputFormatFromName(std::string_view name);
// The first name of a format ("jpg", "webp", "jxl").
std::string outputFormatName(OutputFormat format);

}  // namespace pelmora
