// The fonts of metafile text: a fixed set that the program chooses, so that
// a metafile's text gives the same pixels on any machine, whatever fonts it
// holds and whatever its user's font configuration says.
//
// The set: Liberation Sans, Serif and Mono (fonts-liberation), which have
// the metrics of the faces metafiles name most (Arial, Times New Roman,
// Courier New), and the DejaVu families (fonts-dejavu-core and -extra), of
// which DejaVu Sans stands in for every other face and supplies the
// characters the chosen face lacks. Characters the whole set lacks come
// from the machine's fonts, or show as the missing-glyph box where the
// machine has none.
#pragma once

#include <QString>

namespace kelvarn::metafile {

// Makes the process's font configuration (fontconfig's current one) the
// application's own: the font files of the set above, with fixed rendering
// settings for every font, and after them the machine's fonts, which only
// draw the characters no font of the set has (CJK above all). Every family
// name the set holds resolves to the set's file; in every fallback list the
// set's fonts come first, in the order they have without the machine's, so
// whatever the set can draw is drawn alike on every machine. Of the
// machine's and the user's configuration (FONTCONFIG_FILE, the system's
// files, the user's) only the list of installed fonts is taken, none of
// their rules. To be called before the QGuiApplication is made (Qt reads
// the font list once), in a process whose every font is meant to be of the
// set: the command line's module and the window (whose own font, DejaVu
// Sans Condensed, is one). Returns false, leaving the configuration as it
// is, when the set's fonts are not installed or fontconfig refuses.
bool UseFixedFonts();

// The family of the set that draws a metafile's face (any case): the
// metric-compatible family for the faces above, the set's own families as
// named, DejaVu Sans for any other face and for none.
QString FixedFace(const QString& face);

}  // namespace kelvarn::metafile
