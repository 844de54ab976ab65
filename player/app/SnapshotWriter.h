// Turns a composed snapshot into the bytes of its file format and puts them
// into a new file. JPEG, PNG, BMP and TIFF come from Qt's image writers
// (TIFF from the image-formats plugin); GIF from FFmpeg's GIF encoder with a
// 256-colour palette, as Qt writes no GIF.
#pragma once

#include <QByteArray>
#include <QImage>

#include <filesystem>
#include <optional>
#include <string>

constexpr int kSnapshotJpegQuality = 90;

// The file's bytes; nothing, with a reason, when the format is unknown or
// its writer fails.
std::optional<QByteArray> EncodeSnapshot(const QImage& image, int format, std::string& error);
std::optional<QByteArray> EncodeGif(const QImage& image, std::string& error);

// Writes a file that did not exist before: an existing file or link at the
// path is never opened. A partly written file is removed again. The error
// text names the path and the system's reason; `exists` tells a name taken
// in the meantime from other failures.
bool WriteNewFile(const std::filesystem::path& path, const QByteArray& bytes, std::string& error, bool& exists);
