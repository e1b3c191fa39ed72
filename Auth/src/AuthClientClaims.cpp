/*
 * Reads the claims of a JWT, either the one given or the stored session's access token, and checks
 * it before trusting them. The token is decoded, rejected if expired unless expiry is allowed, and
 * then checked in one of two ways. An RS256 token with a kid whose key fetchJWK finds is verified
 * locally; every other token is sent to the service through user(token). The payload and header
 * are then decoded into typed claims and returned with the raw signature.
 */
#include <chrono>

#include "JWKSCache.hpp"
#include "Numbers.hpp"
#include "auth/AuthClient.hpp"
#include "auth/AuthError.hpp"
#include "auth/Dependencies.hpp"
#include "auth/RSAKeys.hpp"
#include "helpers/JWT.hpp"

namespace zirudeze::auth {
namespace {

// Gives nullopt both when the member is missing and when it holds something other than a string.
std::optional<std::string> text(const helpers::JSONObject& object, const std::string& name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->second.stringValue()) return std::nullopt;
  return *found->second.stringValue();
}

}  // namespace

JWTClaimsResponse AuthClient::getClaims(const std::optional<std::string>& jwt, const GetClaimsOptions& options) const {
  // A listener of the refresh that session() may make can let the client go; it ends with this call.
  const auto self = shared_from_this();
  const auto dependencies = this->dependencies();
  // With no token given, session() may first refresh an expired stored session, so a fresh access
  // token is the one checked.
  const std::string token = jwt ? *jwt : dependencies->sessionManager.session().accessToken;
  const auto decoded = helpers::JWT::decode(token);
  if (!decoded) throw AuthError::jwtVerificationFailed("Invalid JWT structure");

  if (!options.allowExpired) {
    const double now = std::chrono::duration<double>(dependencies->date().time_since_epoch()).count();
    // Both values are seconds since the epoch: with exp 1000 and now 1000.5 the token counts as
    // expired. When no numeric exp is found, no expiry check applies.
    const auto exp = detail::number(decoded->payload, "exp");
    if (exp && *exp <= now) throw AuthError::jwtVerificationFailed("JWT has expired");
  }

  const auto alg = text(decoded->header, "alg");
  const auto kid = text(decoded->header, "kid");
  bool verifiedHere = false;
  // Only RS256 is checked here; symmetric keys never leave the service, other algorithms go to it.
  if (alg && alg->rfind("HS", 0) != 0 && kid) {
    const auto key = fetchJWK(*kid, options.jwks);
    // A missing key or an algorithm other than RS256 leaves verifiedHere false, so the service
    // decides.
    if (key && *alg == "RS256") {
      const auto publicKey = detail::checkedRSAKey(*key);
      // The signed input is the raw header and payload joined by a dot. A key that fails
      // checkedRSAKey counts as an invalid signature.
      const bool valid =
          publicKey &&
          publicKey->verifiesSHA256Signature(
              velmoria::base::dataFromString(decoded->raw.first + "." + decoded->raw.second), decoded->signature);
      if (!valid) throw AuthError::jwtVerificationFailed("Invalid JWT signature");
      verifiedHere = true;
    }
  }
  // Its result is unused; only the service's acceptance matters, and any failure it raises leaves
  // getClaims.
  if (!verifiedHere) user(token);

  const auto& decoder = dependencies->configuration.decoder;
  return JWTClaimsResponse{
      .claims = decoder.decodeJson<JWTClaims>(helpers::AnyJSON(decoded->payload).value()),
      .header = decoder.decodeJson<JWTHeader>(helpers::AnyJSON(decoded->header).value()),
      .signature = decoded->signature,
  };
}

}  // namespace zirudeze::auth
