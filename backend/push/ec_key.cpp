/*
 * Wraps OpenSSL's EVP interface for P-256. Keys are built from a raw scalar and point through a
 * parameter builder and checked to lie on the curve, written to and read from PEM, and used for
 * ECDH. load_or_create_key ties the PEM functions to a file: it creates the key once and, when two
 * starts race, keeps whichever key reached the path first. Every failure throws
 * std::runtime_error, and Pkey owns each key.
 */
#include "ec_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

namespace quillet::push {

namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("push keys: ") + what); }

struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Builds a key in the P-256 group from its encoded public point and, when private_scalar is not
// empty, its scalar; selection says whether a key pair or a public key alone is imported.
Pkey from_params(std::string_view private_scalar, std::string_view public_point, int selection) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* priv = nullptr;
  OSSL_PARAM* params = nullptr;
  EVP_PKEY* key = nullptr;
  Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  bool ok = bld && ctx && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
            OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, public_point.data(), public_point.size());
  if (ok && !private_scalar.empty()) {
    priv =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(private_scalar.data()), int(private_scalar.size()), nullptr);
    ok = priv && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv);
  }
  if (ok) params = OSSL_PARAM_BLD_to_param(bld);
  ok = ok && params && EVP_PKEY_fromdata_init(ctx.get()) > 0 &&
       EVP_PKEY_fromdata(ctx.get(), &key, selection, params) > 0;
  // The builder, the parameters and the scalar are released before the result is checked, so both
  // paths free them, and BN_clear_free also wipes the copy of the private scalar.
  OSSL_PARAM_free(params);
  BN_clear_free(priv);
  OSSL_PARAM_BLD_free(bld);
  if (!ok) fail("not a P-256 key");
  Pkey out(key);
  // fromdata does not check the point; a point off the curve must not reach ECDH.
  Ctx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) fail("the public point is not on P-256");
  return out;
}

}  // namespace

Pkey generate_p256() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) fail("cannot generate a key");
  return Pkey(key);
}

Pkey p256_from_raw(std::string_view private_scalar, std::string_view public_point) {
  if (private_scalar.size() != 32 || public_point.size() != 65) fail("wrong key sizes");
  return from_params(private_scalar, public_point, EVP_PKEY_KEYPAIR);
}

Pkey p256_public_from_point(std::string_view public_point) {
  // Only the uncompressed form is taken: 65 bytes starting with the 0x04 tag, followed by two
  // 32-byte coordinates.
  if (public_point.size() != 65 || public_point[0] != 0x04) fail("not an uncompressed P-256 point");
  return from_params({}, public_point, EVP_PKEY_PUBLIC_KEY);
}

std::string public_point(EVP_PKEY* key) {
  unsigned char buf[65];
  size_t len = 0;
  // len must come back as exactly 65, which refuses any other encoding of the point.
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, buf, sizeof buf, &len) != 1 || len != 65)
    fail("cannot read the public point");
  return std::string(reinterpret_cast<char*>(buf), len);
}

std::string ecdh(EVP_PKEY* own, EVP_PKEY* peer) {
  Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  size_t len = 0;
  // The first derive, with no buffer, only reports the secret's length; the second fills it, and
  // the resize keeps whatever length that call reports.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer) <= 0 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) <= 0)
    fail("key agreement failed");
  std::string secret(len, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &len) <= 0)
    fail("key agreement failed");
  secret.resize(len);
  return secret;
}

std::string private_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the PEM is unencrypted; load_or_create_key writes it with mode 0600.
  if (!bio || PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    BIO_free(bio);
    fail("cannot write the key");
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own memory, so it is copied before BIO_free.
  std::string pem(data, size_t(n));
  BIO_free(bio);
  return pem;
}

Pkey from_private_pem(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!key) fail("the key file holds no private key");
  Pkey out(key);
  char group[32] = {};
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) != 1 ||
      (std::strcmp(group, "prime256v1") != 0 && std::strcmp(group, "P-256") != 0))
    fail("the key file holds no P-256 key");
  return out;
}

Pkey load_or_create_key(const std::string& path) {
  std::ifstream in(path);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    try {
      // A file that exists but does not parse throws with the path added, rather than being
      // replaced by a new key.
      return from_private_pem(text.str());
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(e.what()) + " (" + path + ")");
    }
  }
  Pkey key = generate_p256();
  std::string pem = private_pem(key.get());
  std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create the push key file " + path + ": " + std::strerror(errno));
  bool ok = ::write(fd, pem.data(), pem.size()) == ssize_t(pem.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // Never replace a key another start made meanwhile: subscriptions are bound to it.
  ok = ok && ::link(tmp.c_str(), path.c_str()) == 0;
  // errno is saved here because the unlink below can change it.
  int err = errno;
  ::unlink(tmp.c_str());
  if (!ok) {
    if (err == EEXIST) return load_or_create_key(path);
    throw std::runtime_error("cannot write the push key file " + path + ": " + std::strerror(err));
  }
  OPENSSL_cleanse(pem.data(), pem.size());
  return key;
}

}  // namespace quillet::push
