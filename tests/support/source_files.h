// Test helper: files of the source tree, and the CSP hash-source of bytes.
#pragma once

#include <glib.h>

#include <fstream>
#include <iterator>
#include <string>

namespace velto::test_support {

inline std::string read_source(const std::string& relative) {
  std::ifstream file(std::string(VELTO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// "'sha256-<base64 of the SHA-256 digest>'".
inline std::string sha256_hash_source(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string source = std::string("'sha256-") + encoded + "'";
  g_free(encoded);
  return source;
}

}  // namespace velto::test_support
