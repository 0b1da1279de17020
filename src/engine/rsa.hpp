// RSA over OpenSSL 3 EVP: key generation, PEM/DER encoding and loading, OAEP and PSS.
// Shared by the RSA family, the hybrid envelope and the RSA+FrodoKEM post-quantum scheme.
//
// Loaders and primitives throw Error(ErrorKind::Value, <reason>) on failure; callers add their
// own prefix and package error class (the reason becomes the recorded cause). The functions
// further down ("family operations") do that wrapping for the RSA family and the hybrid envelope.
#pragma once
#include <string>
#include <string_view>

#include "engine/args.hpp"
#include "engine/bytes.hpp"
#include "engine/openssl.hpp"

namespace tesmar::rsa {

inline constexpr int KEY_SIZE = 4096;
inline constexpr unsigned PUBLIC_EXPONENT = 65537;
inline constexpr std::size_t MAX_OAEP_PLAINTEXT = 446;
inline constexpr std::size_t PSS_SALT_LENGTH = 32;  // the SHA-256 digest length

ossl::PKey generate(int bits = KEY_SIZE);

std::string private_pem_pkcs8(EVP_PKEY* key);  // "-----BEGIN PRIVATE KEY-----" ...
std::string public_pem_spki(EVP_PKEY* key);    // "-----BEGIN PUBLIC KEY-----" ...
Bytes public_der_pkcs1(EVP_PKEY* key);         // RSAPublicKey
SecureBytes private_der_pkcs1(EVP_PKEY* key);  // RSAPrivateKey (traditional form)

ossl::PKey load_public_pem(std::string_view pem);    // SubjectPublicKeyInfo or PKCS#1
ossl::PKey load_private_pem(std::string_view pem);   // PKCS#8 or PKCS#1, unencrypted only
ossl::PKey load_public_der_spki(ByteView der);
ossl::PKey load_private_der(ByteView der);           // unencrypted PKCS#8 or PKCS#1

// Loaders accept any key type the library reads; the operations below refuse non-RSA keys.
bool is_rsa(EVP_PKEY* key);
const char* type_name(EVP_PKEY* key);  // "RSA", "EC", "ED25519", ...

// OAEP with MGF1-SHA-256, SHA-256 and an empty label.
Bytes oaep_encrypt(EVP_PKEY* key, ByteView data);
SecureBytes oaep_decrypt(EVP_PKEY* key, ByteView block);

// PSS over the SHA-256 digest of `data`, MGF1-SHA-256, salt of exactly 32 bytes.
Bytes pss_sign(EVP_PKEY* key, ByteView data);
// False when the signature does not match (wrong length, other data, other salt length...).
// Throws Error(Type) when the key is not an RSA key: that is a caller error, not a mismatch.
bool pss_verify(EVP_PKEY* key, ByteView data, ByteView signature);

// ---- Family operations: the errors the RSA family and the hybrid envelope report.

inline constexpr const char* PUBLIC_PEM_PREFIX = "Invalid RSA public key PEM: ";
inline constexpr const char* PRIVATE_PEM_PREFIX = "Invalid RSA private key PEM: ";
inline constexpr const char* ENCRYPT_PREFIX = "RSA encryption failed: ";
inline constexpr const char* DECRYPT_PREFIX = "RSA decryption failed: ";
inline constexpr const char* SIGN_PREFIX = "RSA signing failed: ";

// Key text (ASCII) to key; InvalidInput with the loader's prefix, the reason as cause.
ossl::PKey public_key_from_text(std::string_view pem);
ossl::PKey private_key_from_text(std::string_view pem);

// "Data too large for a direct RSA-OAEP block (n > 446 bytes)" as InvalidInput, when n > 446.
void check_oaep_size(std::uint64_t n);

Bytes encrypt_block(EVP_PKEY* key, ByteView data);       // Encryption "RSA encryption failed: "
SecureBytes decrypt_block(EVP_PKEY* key, ByteView blob);  // Decryption "RSA decryption failed: "
Bytes sign(EVP_PKEY* key, ByteView data);                 // Signature "RSA signing failed: "

// ---- tesmar.rsa.core's operations, each with its order of checks. Key text that is not usable
// text fails like text that is not a key: InvalidInput with the loader's prefix, reason as cause.

ossl::PKey public_key_from_text(const TextArg& pem);
ossl::PKey private_key_from_text(const TextArg& pem);

struct PemPair {
    std::string private_pem;  // wiped by the caller once copied
    std::string public_pem;
};
PemPair new_key_pair();

// The size (from the data's length, even when it is not bytes), then the key, then the data:
// data that is not bytes is EncryptionError "RSA encryption failed: ..." with the reason as cause.
Bytes encrypt_oaep(const BytesArg& data, const TextArg& public_pem);
// The key, then the blob (not bytes: DecryptionError with the reason as cause).
SecureBytes decrypt_oaep(const BytesArg& blob, const TextArg& private_pem);

// The key, then the data (not bytes: SignatureError "RSA signing failed: ..." with the reason).
Bytes sign(const BytesArg& data, const TextArg& private_pem);
// The key, then the signature and the data, whose own conversion failures are raised as they are.
bool verify(const BytesArg& data, const BytesArg& signature, const TextArg& public_pem);
// A signature text that is not strict Base64 (or not text) answers False before anything else.
bool verify_text(const TextArg& plaintext, const TextArg& signature_b64, const TextArg& public_pem);

}  // namespace tesmar::rsa
