// The type name of a TIFF-based camera raw file, decided by its make and model.
#include "carving/module_tiff.h"

#include <glib.h>

#include <cstring>

namespace cbr {
namespace {

// Without this bit a row also matches longer names: as a prefix, "Canon EOS-1D" would give "tif"
// to every model whose name continues from there, instead of the default "cr2".
constexpr uint32_t kExact = 1;

const ModelExtension kEastmanKodak[] = {
    {0, "KODAK DC20 DIGITAL CAMERA", "k25"},
    {0, "KODAK DC25 DIGITAL CAMERA", "k25"},
    {0, "Digital Camera 40", "kdc"},
    {0, "Kodak Digital Science DC50 Zoom Camera", "kdc"},
    {0, "Kodak DC120 ZOOM Digital Camera", "kdc"},
    {0, nullptr, nullptr},
};

const ModelExtension kKodak[] = {
    {0, "DCS315C", "tif"}, {0, "DCS330C", "tif"}, {0, "DCS420", "tif"},  {0, "DCS460A", "tif"},
    {0, "DCS460", "tif"},  {0, "DCS520C", "tif"}, {0, "DCS560C", "tif"}, {0, "DCS620C", "tif"},
    {0, "DCS620X", "tif"}, {0, "DCS660C", "tif"}, {0, "DCS660M", "tif"}, {0, "EOSDCS1", "tif"},
    {0, "EOSDCS3B", "tif"}, {0, "NC2000F", "tif"}, {0, nullptr, nullptr},
};

// The first matching row wins, so a more specific prefix belongs before a shorter one with another
// type.
const ModelExtension kCanon[] = {
    {kExact, "Canon EOS-1D", "tif"},
    {kExact, "Canon EOS-1DS", "tif"},
    {0, "EOS D2000C", "tif"},
    {0, nullptr, nullptr},
};

// "DSC-R1" gives "sr2" and "DSLR-A330" gives "arw"; a model that fits neither row falls back to
// the maker's "srf".
const ModelExtension kSony[] = {
    {kExact, "DSC-R1", "sr2"},
    {0, "DSLR", "arw"},
    {0, nullptr, nullptr},
};

struct Maker {
  const char* make;
  const ModelExtension* models;  // null: every model has the default type
  const char* type;              // when no model row matches
};

// Makes are matched as case-blind prefixes, so a make that goes on after "NIKON" still finds its
// row. "Kodak" does not match "Eastman Kodak Company", which needs its own row.
const Maker kMakers[] = {
    {"Eastman Kodak Company", kEastmanKodak, "dcr"},
    {"Kodak", kKodak, "dcr"},
    {"Canon", kCanon, "cr2"},
    {"NIKON", nullptr, "nef"},
    {"PENTAX", nullptr, "pef"},
    {"SONY", kSony, "srf"},
    {"Leica", nullptr, "dng"},
    {"Leaf", nullptr, "mos"},
    {"RICOH", nullptr, "dng"},
    {"SAMSUNG", nullptr, "dng"},
    {"Phase One A/S", nullptr, "tif"},
    {"OLYMPUS", nullptr, "orf"},
};

}  // namespace

int hasPrefixNoCase(const char* prefix, const char* text) {
  const size_t length = std::strlen(prefix);
  // The length test keeps a text shorter than the prefix from matching. The GLib comparison
  // ignores the locale, and an empty prefix matches any text.
  return std::strlen(text) >= length && g_ascii_strncasecmp(prefix, text, length) == 0 ? 0 : 1;
}

const char* lookupModelExtension(const char* model, const ModelExtension* rows) {
  // The end is recognised by the type alone, before the row's model is looked at, so the null
  // model there is not compared.
  for (; rows->type != nullptr; ++rows) {
    const bool match = (rows->flags & kExact) != 0 ? std::strcmp(rows->model, model) == 0
                                                   : hasPrefixNoCase(rows->model, model) == 0;
    if (match) return rows->type;
  }
  return nullptr;
}

const char* rawExtension(const char* make, const char* model) {
  for (const Maker& maker : kMakers) {
    // The first maker that matches decides: if none of its model rows fits, its default type is
    // returned and later makers are not tried.
    if (hasPrefixNoCase(maker.make, make) != 0) continue;
    const char* type = maker.models != nullptr ? lookupModelExtension(model, maker.models) : nullptr;
    return type != nullptr ? type : maker.type;
  }
  return nullptr;
}

}  // namespace cbr
