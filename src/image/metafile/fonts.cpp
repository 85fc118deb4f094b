#include "image/metafile/fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kelvarn::metafile {

namespace {

// Where Debian's packages put the set's files.
constexpr const char* kFontFolders[] = {"/usr/share/fonts/truetype/liberation",
                                        "/usr/share/fonts/truetype/dejavu"};

// The application's configuration: no folders, includes or cache (the files
// are added one by one), DejaVu Sans after any family asked for, and the
// rendering settings of Debian's defaults, fixed. The set's files, the only
// ones it reads itself, get a foundry of their own that every request asks
// for: a font of the set always ranks above any of the machine's, whatever
// the family or language asked for, and the set's fonts rank among
// themselves as they would alone.
constexpr const char* kConfiguration = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="scan">
    <edit name="foundry" mode="assign"><string>kelvarn</string></edit>
  </match>
  <match target="pattern">
    <edit name="foundry" mode="assign"><string>kelvarn</string></edit>
    <edit name="family" mode="append_last"><string>DejaVu Sans</string></edit>
  </match>
  <match target="font">
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
    <edit name="hinting" mode="assign"><bool>true</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintslight</const></edit>
    <edit name="autohint" mode="assign"><bool>false</bool></edit>
    <edit name="rgba" mode="assign"><const>none</const></edit>
    <edit name="lcdfilter" mode="assign"><const>lcddefault</const></edit>
    <edit name="embolden" mode="assign"><bool>false</bool></edit>
  </match>
</fontconfig>
)";

// The set's font files, in name order.
std::vector<std::string> FontFiles() {
  std::vector<std::string> files;
  for (const char* folder : kFontFolders) {
    std::error_code error;
    // With the error code given, a folder that cannot be opened yields no entries instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = entry.path().string();
      if (entry.is_regular_file(error) && name.ends_with(".ttf")) files.push_back(name);
    }
  }
  // Directory order is unspecified, so sorting makes the order in which files are added the same
  // on each run.
  std::sort(files.begin(), files.end());
  return files;
}

// The family names of a font (all of them, in its languages), case-folded.
std::vector<std::string> FamiliesOf(FcPattern* font) {
  std::vector<std::string> names;
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    FcChar8* folded = FcStrDowncase(name);
    if (folded == nullptr) continue;
    names.emplace_back(reinterpret_cast<const char*>(folded));
    FcStrFree(folded);
  }
  return names;
}

// Adds the fonts of the machine's configuration (as fontconfig reads it for
// any program: the system's files, FONTCONFIG_FILE, the user's) to the
// application fonts of `config`, all but those that share a family name
// with a font of the set; only the fonts are taken, none of that
// configuration's rules.
void AddMachineFonts(FcConfig* config) {
  FcFontSet* own = FcConfigGetFonts(config, FcSetApplication);
  if (own == nullptr) return;
  std::vector<std::string> set_families;
  for (int i = 0; i < own->nfont; ++i)
    for (std::string& name : FamiliesOf(own->fonts[i])) set_families.push_back(std::move(name));
  FcConfig* machine = FcInitLoadConfigAndFonts();
  if (machine == nullptr) return;
  for (FcSetName which : {FcSetSystem, FcSetApplication}) {
    const FcFontSet* fonts = FcConfigGetFonts(machine, which);
    for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
      const std::vector<std::string> names = FamiliesOf(fonts->fonts[i]);
      const bool of_the_set = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
        return std::find(set_families.begin(), set_families.end(), n) != set_families.end();
      });
      if (of_the_set) continue;
      FcPattern* copy = FcPatternDuplicate(fonts->fonts[i]);
      if (copy != nullptr && FcFontSetAdd(own, copy) != FcTrue) FcPatternDestroy(copy);
    }
  }
  FcConfigDestroy(machine);
}

}  // namespace

bool UseFixedFonts() {
  const std::vector<std::string> files = FontFiles();
  const bool liberation = std::any_of(files.begin(), files.end(), [](const std::string& f) {
    return f.ends_with("/LiberationSans-Regular.ttf");
  });
  if (!liberation) return false;
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return false;
  bool ok = FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kConfiguration),
                                           FcTrue) == FcTrue &&
            FcConfigBuildFonts(config) == FcTrue;
  for (const std::string& f : files) {
    if (!ok) break;
    ok = FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(f.c_str())) == FcTrue;
  }
  if (ok) AddMachineFonts(config);
  if (ok) ok = FcConfigSetCurrent(config) == FcTrue;
  FcConfigDestroy(config);  // the current configuration keeps its own reference
  return ok;
}

QString FixedFace(const QString& face) {
  struct Alias {
    const char* face;
    const char* family;
  };
  static constexpr Alias kAliases[] = {
      {"Arial", "Liberation Sans"},
      {"Helvetica", "Liberation Sans"},
      {"Arial Narrow", "Liberation Sans Narrow"},
      {"Times New Roman", "Liberation Serif"},
      {"Times", "Liberation Serif"},
      {"Courier New", "Liberation Mono"},
      {"Courier", "Liberation Mono"},
      {"Monospace", "Liberation Mono"},
  };
  // Surrounding spaces and letter case do not matter, but the rest of the name must match in full:
  // " arial " gives Liberation Sans, while "Arial Black" matches neither list and falls through to
  // DejaVu Sans.
  const QString name = face.trimmed();
  for (const Alias& a : kAliases)
    if (name.compare(QLatin1String(a.face), Qt::CaseInsensitive) == 0)
      return QString::fromLatin1(a.family);
  // A family of the set stands for itself, returned in the spelling used here: "dejavu sans mono"
  // becomes "DejaVu Sans Mono".
  for (const char* family : {"Liberation Sans", "Liberation Sans Narrow", "Liberation Serif",
                             "Liberation Mono", "DejaVu Sans", "DejaVu Sans Mono",
                             "DejaVu Sans Condensed", "DejaVu Serif", "DejaVu Serif Condensed"})
    if (name.compare(QLatin1String(family), Qt::CaseInsensitive) == 0)
      return QString::fromLatin1(family);
  // Unknown and empty names end here, with the same family that the configuration appends to each
  // pattern.
  return QStringLiteral("DejaVu Sans");
}

}  // namespace kelvarn::metafile
