// RSA over OpenSSL 3 EVP: key generation, PEM/DER encoding and loading, OAEP and PSS.
// Shared by the RSA family, the hybrid envelope and the RSA+FrodoKEM post-quantum scheme.
//
// Loaders and primitives throw Error(ErrorKind::Value, <reason>) on failure; callers add their
// own prefix and package error class (the reason becomes the recorded cause).
#pragma once
#include <string>
#include <string_view>

#include "engine/bytes.hpp"
#include "engine/openssl.hpp"

namespace tesmar::rsa {

inline constexpr int KEY_SIZE = 4096;
inline constexpr unsigned PUBLIC_EXPONENT = 65537;
inline constexpr std::size_t MAX_OAEP_PLAINTEXT = 446;

ossl::PKey generate(int bits = KEY_SIZE);

std::string private_pem_pkcs8(EVP_PKEY* key);  // "-----BEGIN PRIVATE KEY-----" ...
std::string public_pem_spki(EVP_PKEY* key);    // "-----BEGIN PUBLIC KEY-----" ...
Bytes public_der_pkcs1(EVP_PKEY* key);         // RSAPublicKey
SecureBytes private_der_pkcs1(EVP_PKEY* key);  // RSAPrivateKey (traditional form)

ossl::PKey load_public_pem(std::string_view pem);    // SubjectPublicKeyInfo or PKCS#1
ossl::PKey load_private_pem(std::string_view pem);   // PKCS#8 or PKCS#1, unencrypted only
ossl::PKey load_public_der_spki(ByteView der);
ossl::PKey load_private_der(ByteView der);           // unencrypted PKCS#8 or PKCS#1

// OAEP with MGF1-SHA-256, SHA-256 and an empty label.
Bytes oaep_encrypt(EVP_PKEY* key, ByteView data);
SecureBytes oaep_decrypt(EVP_PKEY* key, ByteView block);

}  // namespace tesmar::rsa
