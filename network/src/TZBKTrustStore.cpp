#include "TZBKTrustStore.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <set>

namespace {

// Which file a store was read from: a file replaced or rewritten under the same name is read
// again.
struct FileIdentity {
  std::string m_path;
  dev_t m_device = 0;
  ino_t m_inode = 0;
  off_t m_size = 0;
  timespec m_changed{};

  bool operator==(const FileIdentity& inOther) const {
    return m_path == inOther.m_path && m_device == inOther.m_device && m_inode == inOther.m_inode &&
           m_size == inOther.m_size && m_changed.tv_sec == inOther.m_changed.tv_sec &&
           m_changed.tv_nsec == inOther.m_changed.tv_nsec;
  }
};

struct StoreCache {
  std::mutex m_mutex;
  FileIdentity m_file;
  X509_STORE* m_store = nullptr;
  // The paths handed to the callbacks: they must outlive every transfer, so they are kept for
  // the process's life (a handful of names).
  std::set<std::string> m_paths;

  ~StoreCache() {
    if (m_store) X509_STORE_free(m_store);
  }
};

StoreCache& Cache() {
  static StoreCache cache;
  return cache;
}

// The store of inPath with a reference for the caller, or null when the file cannot be read or
// holds no certificate.
X509_STORE* StoreFor(const std::string& inPath) {
  struct stat info;
  if (::stat(inPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  FileIdentity file;
  file.m_path = inPath;
  file.m_device = info.st_dev;
  file.m_inode = info.st_ino;
  file.m_size = info.st_size;
  file.m_changed = info.st_mtim;

  StoreCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.m_mutex);
  if (!cache.m_store || !(cache.m_file == file)) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    // X509_STORE_load_locations rather than load_file: the release file links OpenSSL 1.1.
    if (X509_STORE_load_locations(store, inPath.c_str(), nullptr) != 1) {
      X509_STORE_free(store);
      ERR_clear_error();
      return nullptr;
    }
    // As libcurl sets up its own store: issuers from the bundle are tried first, and a
    // certificate of the bundle is a trust anchor even when it is not self-signed.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    if (cache.m_store) X509_STORE_free(cache.m_store);
    cache.m_store = store;
    cache.m_file = file;
  }
  return X509_STORE_up_ref(cache.m_store) == 1 ? cache.m_store : nullptr;
}

CURLcode OnTlsContext(CURL*, void* inContext, void* inPath) {
  X509_STORE* store = StoreFor(*static_cast<const std::string*>(inPath));
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  // The context takes the reference, and drops the store it had (empty: no file was named).
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(inContext), store);
  return CURLE_OK;
}

bool LibcurlUsesOpenSSL() {
  static const bool openssl = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::strncmp(info->ssl_version, "OpenSSL/", 8) == 0;
  }();
  return openssl;
}

}  // namespace

bool TZBKShareTrustStore(CURL* inHandle, const std::string& inPath) {
  if (!LibcurlUsesOpenSSL()) return false;
  const std::string* path = nullptr;
  {
    StoreCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.m_mutex);
    path = &*cache.m_paths.insert(inPath).first;
  }
  // libcurl reads no bundle file (not even its built-in default). It reuses a connection, or
  // resumes a TLS session, only for a transfer whose certificate settings it sees as the same:
  // the bundle's name is given as its certificate folder, so that a connection checked against
  // one bundle never serves a transfer that trusts another. The folder is never read: the
  // callback's store replaces the one libcurl sets up.
  curl_easy_setopt(inHandle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(inHandle, CURLOPT_CAPATH, inPath.c_str());
  curl_easy_setopt(inHandle, CURLOPT_SSL_CTX_FUNCTION, &OnTlsContext);
  curl_easy_setopt(inHandle, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(path));
  return true;
}
