#include "cache/cache_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "md5/digest.h"

namespace dlc_checksum {
namespace {

constexpr char kMagic[12] = {'D', 'L', 'C', '-', 'C', 'A', 'C', 'H', 'E', 0x00, 0x1a, 0x0a};
constexpr std::size_t kFingerprint = 16;
constexpr std::size_t kHeader = sizeof kMagic + 4 + kFingerprint + 8;
// An entry's fixed part: the two sizes, the identity, the digest, the day.
constexpr std::size_t kEntryFixed = 4 + 4 + 8 + 16 + 8 + 8 + 8 + 4 + 16 + 4;
// Written in pieces of about this size, from one buffer a thread kept:
// fresh pages for a whole file's bytes would cost more than the writing.
constexpr std::size_t kPiece = 1 << 20;

std::uint64_t get(const char* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  }
  return value;
}

// Writes through a buffer, in pieces, digesting all it writes.
class PieceWriter {
 public:
  explicit PieceWriter(const platform::WritePiece& write) : write(write) {
    static thread_local std::unique_ptr<char[]> kept;
    if (!kept) kept.reset(new char[kPiece]);
    buffer = kept.get();
  }

  void number(std::uint64_t value, int bytes) {
    char encoded[8];
    for (int i = 0; i < bytes; ++i) encoded[i] = static_cast<char>(value >> (8 * i));
    this->bytes(encoded, static_cast<std::size_t>(bytes));
  }
  void bytes(const void* data, std::size_t count) {
    const char* from = static_cast<const char*>(data);
    while (count > 0 && error == 0) {
      const std::size_t take = std::min(count, kPiece - used);
      std::memcpy(buffer + used, from, take);
      used += take;
      from += take;
      count -= take;
      if (used == kPiece) flush();
    }
  }
  // Writes the digest of everything before it; 0 or an errno value.
  int finish() {
    unsigned char sum[md5::kDigestBytes];
    flush();
    digest.finish(sum);
    if (error == 0) error = write(reinterpret_cast<const char*>(sum), sizeof sum);
    return error;
  }

 private:
  void flush() {
    if (used == 0 || error != 0) return;
    digest.update(buffer, used);
    error = write(buffer, used);
    used = 0;
  }

  const platform::WritePiece& write;
  char* buffer;
  std::size_t used = 0;
  md5::Digest digest;
  int error = 0;
};

}  // namespace

int write_cache(const CacheTable& entries, const unsigned char* salt_fingerprint,
                const platform::WritePiece& write) {
  PieceWriter writer(write);
  writer.bytes(kMagic, sizeof kMagic);
  writer.number(kCacheVersion, 4);
  writer.bytes(salt_fingerprint, kFingerprint);
  writer.number(entries.size(), 8);
  for (const auto& [key, entry] : entries) {
    const std::size_t head_size = static_cast<std::size_t>(get(key.data(), 4));
    writer.number(head_size, 4);
    writer.number(key.size() - 4 - head_size, 4);
    writer.bytes(key.data() + 4, key.size() - 4);
    const platform::FileIdentity& identity = entry.identity;
    writer.number(identity.volume, 8);
    writer.bytes(identity.file_id, sizeof identity.file_id);
    writer.number(identity.size, 8);
    writer.number(static_cast<std::uint64_t>(identity.modified), 8);
    writer.number(static_cast<std::uint64_t>(identity.changed), 8);
    writer.number(identity.type, 4);
    writer.bytes(entry.digest, sizeof entry.digest);
    writer.number(entry.last_used_day, 4);
  }
  return writer.finish();
}

std::string encode_cache(const CacheTable& entries, const unsigned char* salt_fingerprint) {
  std::string bytes;
  write_cache(entries, salt_fingerprint, [&bytes](const char* data, std::size_t size) {
    bytes.append(data, size);
    return 0;
  });
  return bytes;
}

CacheReader::CacheReader(const unsigned char* salt_fingerprint, CacheTable* entries,
                         std::uint64_t size_hint)
    : entries(entries), size_hint(size_hint) {
  std::memcpy(fingerprint, salt_fingerprint, sizeof fingerprint);
  entries->clear();
}

// The last kFingerprint bytes seen are held back: they may be the digest.
void CacheReader::read(const char* data, std::size_t size) {
  if (failed) return;
  pending.append(data, size);
  std::size_t at = 0;
  const std::size_t usable = pending.size() > kFingerprint ? pending.size() - kFingerprint : 0;
  while (!failed) {
    const std::size_t consumed = parse(pending.data() + at, usable - at);
    if (consumed == 0) break;
    digest.update(pending.data() + at, consumed);
    at += consumed;
  }
  pending.erase(0, at);
  if (header_read && parsed == count && pending.size() > kFingerprint) {
    fail("its entries do not fill it");
  }
}

// One header or entry from the start of `data`: its length, or 0 when
// `size` bytes do not hold it whole yet.
std::size_t CacheReader::parse(const char* data, std::size_t size) {
  if (!header_read) {
    if (size < kHeader) return 0;
    if (std::memcmp(data, kMagic, sizeof kMagic) != 0)
      return fail("it is not a verification cache");
    version = static_cast<std::uint32_t>(get(data + sizeof kMagic, 4));
    std::memcpy(written_by, data + sizeof kMagic + 4, kFingerprint);
    count = get(data + sizeof kMagic + 4 + kFingerprint, 8);
    header_read = true;
    // Room for the entries the header announces, as many as a file of the
    // size announced can hold at most.
    if (size_hint > 0) {
      const std::uint64_t most = std::min<std::uint64_t>(count, size_hint / kEntryFixed);
      entries->reserve(static_cast<std::size_t>(most), static_cast<std::size_t>(size_hint));
    }
    return kHeader;
  }
  if (parsed == count || size < 8) return 0;
  const std::size_t head_size = static_cast<std::size_t>(get(data, 4));
  const std::size_t path_size = static_cast<std::size_t>(get(data + 4, 4));
  if (head_size > kMaxCachedText || path_size > kMaxCachedText) {
    return fail("an entry's sizes are absurd");
  }
  const std::size_t length = kEntryFixed + head_size + path_size;
  if (size < length) return 0;
  char size_bytes[4];
  for (int i = 0; i < 4; ++i) size_bytes[i] = static_cast<char>(head_size >> (8 * i));
  key.assign(size_bytes, 4);
  key.append(data + 8, head_size + path_size);
  const char* at = data + 8 + head_size + path_size;
  CacheEntry entry;
  entry.identity.volume = get(at, 8);
  std::memcpy(entry.identity.file_id, at + 8, 16);
  entry.identity.size = get(at + 24, 8);
  entry.identity.modified = static_cast<std::int64_t>(get(at + 32, 8));
  entry.identity.changed = static_cast<std::int64_t>(get(at + 40, 8));
  entry.identity.type = static_cast<std::uint32_t>(get(at + 48, 4));
  std::memcpy(entry.digest, at + 52, 16);
  entry.last_used_day = static_cast<std::uint32_t>(get(at + 68, 4));
  const std::size_t before = entries->size();
  entries->put(key, entry);
  if (entries->size() == before) return fail("it holds an entry twice");
  ++parsed;
  return length;
}

std::size_t CacheReader::fail(const char* why) {
  failed = true;
  reason = why;
  return 0;
}

bool CacheReader::finish(std::string* why) {
  unsigned char sum[md5::kDigestBytes];
  digest.finish(sum);
  const char* problem = nullptr;
  if (failed) {
    problem = reason;
  } else if (!header_read) {
    problem = "it is too short to be a verification cache";
  } else if (pending.size() != kFingerprint || parsed != count) {
    problem = parsed != count ? "it ends before its entries do" : "its entries do not fill it";
  } else if (std::memcmp(sum, pending.data(), sizeof sum) != 0) {
    problem = "it is damaged (its digest does not match)";
  } else if (version != kCacheVersion) {
    problem = "it was written by another version of the add-on";
  } else if (std::memcmp(written_by, fingerprint, kFingerprint) != 0) {
    problem = "it was written by a build with another salt";
  }
  if (problem == nullptr) return true;
  entries->clear();
  *why = problem;
  return false;
}

bool decode_cache(const std::string& bytes, const unsigned char* salt_fingerprint,
                  CacheTable* entries, std::string* reason) {
  CacheReader reader(salt_fingerprint, entries);
  reader.read(bytes.data(), bytes.size());
  return reader.finish(reason);
}

}  // namespace dlc_checksum
