// libtiff, loaded when the first TIFF file is read rather than with the
// program: libtiff brings a dozen compression libraries of its own, and
// loading them costs every run of the command line a few milliseconds,
// most of which never see a TIFF file.
#pragma once

#include <tiffio.h>

namespace kelvarn::tiff_library {

// The functions of libtiff the TIFF reader calls, each as its own.
struct Functions {
  decltype(&::TIFFClientOpenExt) ClientOpenExt;
  decltype(&::TIFFClose) Close;
  decltype(&::TIFFComputeStrip) ComputeStrip;
  decltype(&::TIFFComputeTile) ComputeTile;
  decltype(&::TIFFGetField) GetField;
  decltype(&::TIFFGetFieldDefaulted) GetFieldDefaulted;
  decltype(&::TIFFIsCODECConfigured) IsCODECConfigured;
  decltype(&::TIFFIsTiled) IsTiled;
  decltype(&::TIFFNumberOfStrips) NumberOfStrips;
  decltype(&::TIFFNumberOfTiles) NumberOfTiles;
  decltype(&::TIFFOpenOptionsAlloc) OpenOptionsAlloc;
  decltype(&::TIFFOpenOptionsFree) OpenOptionsFree;
  decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
  decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) OpenOptionsSetMaxSingleMemAlloc;
  decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
  decltype(&::TIFFRGBAImageBegin) RGBAImageBegin;
  decltype(&::TIFFRGBAImageEnd) RGBAImageEnd;
  decltype(&::TIFFRGBAImageGet) RGBAImageGet;
  decltype(&::TIFFRGBAImageOK) RGBAImageOK;
  decltype(&::TIFFReadEncodedStrip) ReadEncodedStrip;
  decltype(&::TIFFReadEncodedTile) ReadEncodedTile;
  decltype(&::TIFFReadScanline) ReadScanline;
  decltype(&::TIFFScanlineSize) ScanlineSize;
  decltype(&::TIFFScanlineSize64) ScanlineSize64;
  decltype(&::TIFFStripSize64) StripSize64;
  decltype(&::TIFFTileRowSize64) TileRowSize64;
  decltype(&::TIFFTileSize64) TileSize64;
};

// libtiff's functions, the library loaded on the first call (once in the
// process, safe from several threads; it stays loaded). Throws Exception
// ("Cannot load the TIFF library: " and the loader's reason) when the
// library or one of the functions is missing, on this call and every later
// one.
const Functions& Tiff();

}  // namespace kelvarn::tiff_library
