// The certificates that transfers trust, read once per bundle file and shared by every handle.
//
// Given a bundle file, libcurl builds a certificate store for each of its handles, and with
// OpenSSL 3 reading a bundle of the size of a system's is slow and serialised on OpenSSL's
// locks; the ranges of one download start together on many handles. Instead a handle is given
// no file and gets this one store through its TLS context callback.
#pragma once

#include <curl/curl.h>

#include <string>

// Makes inHandle verify the peer against the certificates of the bundle file inPath (PEM), read
// once and kept while the file stays the same one, with the same size and time of change. A
// bundle that cannot be read, or holds no certificate, fails the transfer's TLS set-up
// (CURLE_SSL_CACERT_BADFILE). False, with nothing set, when libcurl does not use OpenSSL: the
// caller then names the file to libcurl (CURLOPT_CAINFO).
bool TZBKShareTrustStore(CURL* inHandle, const std::string& inPath);
