#include "cache/cache_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "md5/constants.h"
#include "md5/striped_digest.h"

namespace dlc_checksum {
namespace {

constexpr std::size_t kHeader = sizeof kCacheMagic + 4 + kSaltFingerprintSize + 8;
// An entry's fixed part: the two sizes, the identity, the digest, the day.
constexpr std::size_t kEntrySizes = 4 + 4;
constexpr std::size_t kFileIdSize = 16;
static_assert(sizeof(platform::FileIdentity::file_id) == kFileIdSize, "the file ID as written");
constexpr std::size_t kEntryFixed =
    kEntrySizes + 8 + kFileIdSize + 8 + 8 + 8 + 4 + platform::kVolumeIdSize + md5::kDigestSize + 4;
// What an entry takes beside its key: the key's own size prefix is one of
// the entry's two sizes.
constexpr std::size_t kEntryBesidesKey = kEntryFixed - kCacheKeyPrefix;

// Little-endian fields, read one after the other.
class FieldReader {
 public:
  explicit FieldReader(const char* at) : at(at) {}
  std::uint64_t number(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    }
    at += bytes;
    return value;
  }
  void bytes(void* into, std::size_t count) {
    std::memcpy(into, at, count);
    at += count;
  }
  const char* position() const { return at; }

 private:
  const char* at;
};

// Little-endian fields, written one after the other into memory.
class FieldWriter {
 public:
  explicit FieldWriter(unsigned char* at) : at(at) {}
  void number(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
    at += bytes;
  }
  void bytes(const void* from, std::size_t count) {
    std::memcpy(at, from, count);
    at += count;
  }

 private:
  unsigned char* at;
};

// Writes through a buffer, in pieces, digesting all it writes.
class PieceWriter {
 public:
  PieceWriter(const platform::WritePiece& write, const MD5Kernel& kernel)
      : write(write), digest(kernel) {
    static thread_local std::unique_ptr<char[]> kept;
    if (!kept) kept.reset(new char[platform::kSharedFilePiece]);
    buffer = kept.get();
  }

  void number(std::uint64_t value, int bytes) {
    unsigned char encoded[8];
    FieldWriter(encoded).number(value, bytes);
    this->bytes(encoded, static_cast<std::size_t>(bytes));
  }
  void bytes(const void* data, std::size_t count) {
    const char* from = static_cast<const char*>(data);
    while (count > 0 && error == 0) {
      const std::size_t take = std::min(count, platform::kSharedFilePiece - used);
      std::memcpy(buffer + used, from, take);
      used += take;
      from += take;
      count -= take;
      if (used == platform::kSharedFilePiece) flush();
    }
  }
  // Writes the digest of everything before it; 0 or an errno value.
  int finish() {
    unsigned char sum[md5::kDigestSize];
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
  md5::StripedDigest digest;
  int error = 0;
};

}  // namespace

std::size_t cache_entry_size(std::string_view key) { return kEntryBesidesKey + key.size(); }

std::uint64_t cache_file_size(const CacheTable& entries) {
  return kHeader + md5::kDigestSize + entries.size() * kEntryBesidesKey + entries.key_bytes();
}

int write_cache(const CacheTable& entries, const unsigned char* salt_fingerprint,
                const platform::WritePiece& write, const MD5Kernel& kernel) {
  PieceWriter writer(write, kernel);
  writer.bytes(kCacheMagic, sizeof kCacheMagic);
  writer.number(kCacheVersion, 4);
  writer.bytes(salt_fingerprint, kSaltFingerprintSize);
  writer.number(entries.size(), 8);
  // Each entry's fixed fields are laid out here and written in one piece:
  // a first fill writes tens of thousands.
  unsigned char fields[kEntryFixed - kEntrySizes];
  for (const auto& [key, entry] : entries) {
    const CacheKeyParts parts = parts_of_cache_key(key);
    writer.number(parts.head.size(), 4);
    writer.number(parts.path.size(), 4);
    writer.bytes(parts.head.data(), parts.head.size());
    writer.bytes(parts.path.data(), parts.path.size());
    const platform::FileIdentity& identity = entry.identity;
    FieldWriter field(fields);
    field.number(identity.volume, 8);
    field.bytes(identity.file_id, sizeof identity.file_id);
    field.number(identity.size, 8);
    field.number(static_cast<std::uint64_t>(identity.modified), 8);
    field.number(static_cast<std::uint64_t>(identity.changed), 8);
    field.number(identity.type, 4);
    field.bytes(identity.volume_id, sizeof identity.volume_id);
    field.bytes(entry.digest, sizeof entry.digest);
    field.number(entry.last_used_day, 4);
    writer.bytes(fields, sizeof fields);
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
                         std::uint64_t size_hint, const MD5Kernel& kernel)
    : entries(entries), size_hint(size_hint), digest(kernel) {
  std::memcpy(fingerprint, salt_fingerprint, sizeof fingerprint);
  entries->clear();
}

// The last md5::kDigestSize seen are held back: they may be the digest. The
// first bytes are looked at as soon as they come: a file that is not a
// cache is not read on.
bool CacheReader::read(const char* data, std::size_t size) {
  if (failed != CacheFileKind::kGood) return false;
  pending.append(data, size);
  if (!header_read) {
    const std::size_t compared = std::min(pending.size(), sizeof kCacheMagic);
    if (std::memcmp(pending.data(), kCacheMagic, compared) != 0) {
      fail(CacheFileKind::kForeign, "it is not a verification cache");
      return false;
    }
  }
  std::size_t at = 0;
  const std::size_t usable =
      pending.size() > md5::kDigestSize ? pending.size() - md5::kDigestSize : 0;
  while (failed == CacheFileKind::kGood) {
    const std::size_t consumed = parse(pending.data() + at, usable - at);
    if (consumed == 0) break;
    digest.update(pending.data() + at, consumed);
    at += consumed;
  }
  pending.erase(0, at);
  if (failed == CacheFileKind::kGood && header_read && parsed == count &&
      pending.size() > md5::kDigestSize) {
    fail(CacheFileKind::kDamaged, "its entries do not fill it");
  }
  return failed == CacheFileKind::kGood;
}

// One header or entry from the start of `data`: its length, or 0 when
// `size` bytes do not hold it whole yet.
std::size_t CacheReader::parse(const char* data, std::size_t size) {
  if (!header_read) {
    if (size < kHeader) return 0;
    FieldReader field(data + sizeof kCacheMagic);
    // Another version's entries may not parse as these: it is left unread.
    if (field.number(4) != kCacheVersion) {
      return fail(CacheFileKind::kOtherVersion, "it was written by another version of the add-on");
    }
    unsigned char written_by[kSaltFingerprintSize];
    field.bytes(written_by, sizeof written_by);
    if (std::memcmp(written_by, fingerprint, sizeof fingerprint) != 0) {
      return fail(CacheFileKind::kDamaged, "it was written by a build with another salt");
    }
    count = field.number(8);
    header_read = true;
    // Room for the entries the header announces, as many as a file of the
    // size announced can hold at most.
    if (size_hint > 0) {
      const std::uint64_t most = std::min<std::uint64_t>(count, size_hint / kEntryFixed);
      entries->reserve(static_cast<std::size_t>(most), static_cast<std::size_t>(size_hint));
    }
    return kHeader;
  }
  if (parsed == count || size < kEntrySizes) return 0;
  FieldReader field(data);
  const std::size_t head_size = static_cast<std::size_t>(field.number(4));
  const std::size_t path_size = static_cast<std::size_t>(field.number(4));
  if (head_size > kMaxCachedText || path_size > kMaxCachedText) {
    return fail(CacheFileKind::kDamaged, "an entry's sizes are absurd");
  }
  const std::size_t length = kEntryFixed + head_size + path_size;
  if (size < length) return 0;
  make_cache_key(field.position(), head_size,
                 std::string_view(field.position() + head_size, path_size), &key);
  FieldReader rest(field.position() + head_size + path_size);
  CacheEntry entry;
  entry.identity.volume = rest.number(8);
  rest.bytes(entry.identity.file_id, sizeof entry.identity.file_id);
  entry.identity.size = rest.number(8);
  entry.identity.modified = static_cast<std::int64_t>(rest.number(8));
  entry.identity.changed = static_cast<std::int64_t>(rest.number(8));
  entry.identity.type = static_cast<std::uint32_t>(rest.number(4));
  rest.bytes(entry.identity.volume_id, sizeof entry.identity.volume_id);
  rest.bytes(entry.digest, sizeof entry.digest);
  entry.last_used_day = static_cast<std::uint32_t>(rest.number(4));
  const std::size_t before = entries->size();
  entries->put(key, entry);
  if (entries->size() == before) return fail(CacheFileKind::kDamaged, "it holds an entry twice");
  ++parsed;
  return length;
}

std::size_t CacheReader::fail(CacheFileKind kind, const char* why) {
  failed = kind;
  reason = why;
  return 0;
}

CacheFileKind CacheReader::finish(std::string* why) {
  unsigned char sum[md5::kDigestSize];
  digest.finish(sum);
  CacheFileKind kind = failed;
  const char* problem = reason;
  if (kind != CacheFileKind::kGood) {
    // As read() found it.
  } else if (!header_read) {
    // Ours when empty, or a cut-off header: a file that begins otherwise
    // ended in read().
    if (pending.empty()) {
      kind = CacheFileKind::kDamaged;
      problem = "it is empty";
    } else if (pending.size() < sizeof kCacheMagic) {
      kind = CacheFileKind::kForeign;
      problem = "it is not a verification cache";
    } else {
      kind = CacheFileKind::kDamaged;
      problem = "it is too short to be a verification cache";
    }
  } else if (pending.size() != md5::kDigestSize || parsed != count) {
    kind = CacheFileKind::kDamaged;
    problem = parsed != count ? "it ends before its entries do" : "its entries do not fill it";
  } else if (std::memcmp(sum, pending.data(), sizeof sum) != 0) {
    kind = CacheFileKind::kDamaged;
    problem = "it is damaged (its digest does not match)";
  }
  if (kind == CacheFileKind::kGood) return kind;
  entries->clear();
  *why = problem;
  return kind;
}

CacheFileKind decode_cache(const std::string& bytes, const unsigned char* salt_fingerprint,
                           CacheTable* entries, std::string* reason) {
  CacheReader reader(salt_fingerprint, entries);
  reader.read(bytes.data(), bytes.size());
  return reader.finish(reason);
}

}  // namespace dlc_checksum
