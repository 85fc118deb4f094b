// Writes JPEG files for tests with libjpeg's compressor.
#pragma once
