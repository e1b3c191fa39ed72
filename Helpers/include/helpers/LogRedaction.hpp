#pragma once

#include <string>
#include <string_view>

namespace zirudeze::helpers {

// Secrets never reach a log record in full. These mask what looks like a credential: the values of
// secret-named pairs (isSecretName), anything shaped like a JSON web token, TOTP provisioning addresses
// ("otpauth://..."), the user info of any address ("sql://app:pw@db/main", up to the last "@" before the
// host; also percent-encoded, as a query value holds an address) and what a database filter compares a
// secret-named column with ("or=(api_key.eq.X)"). A masked value of 16 or more characters keeps its first
// four (ASCII ones).
// Pairs are found in every shape they are written in, each value masked whole: JSON members of any type
// at any depth (a string's inside its quotes; any other value but null and the booleans becomes the string
// "<redacted>"), also in strings holding JSON ("{\"refresh_token\":\"...\"}"); form-encoded items
// ("refresh_token=...", up to the next "&", space or quote; "code" only as an item of a form or query);
// headers and assignments ("apikey: ...", "refresh_token = ...", the credential of "Authorization: Bearer
// ..."), where a name followed by ":" counts only first on its line, first in a string or after a bracket
// or separator ("Invalid token: expired" is a phrase), and its value runs to the end of the line or of the
// string it stands in; quoted values after "=" or ":" (up to the closing quote); dictionaries in other
// notations ("{'refresh_token': ..."); and each of these cut short, the value then running to the end of
// the text. A "code" member is a one-time code where the text names a factor_id or challenge_id member.
// Masking costs time in proportion to the text's length, whatever it holds.
std::string redactingSecrets(std::string_view text);
// The same for a URL: query and fragment items with secret names (and "code") lose their values, and the
// rest is masked as text (its user info, "user:password@", becomes "<redacted>").
std::string redactingSecretsInURL(std::string_view url);
// The same for JSON text: an object or array within the decoder's nesting limit is written again compact
// (keys in their order, escapes decoded) before it is masked; anything else is masked as it is.
std::string redactingSecretsInJSON(std::string_view text);
// True for member, item and header names that carry credentials: those with a word naming a token, secret,
// password (also "passwd", "pwd", "passcode", "passphrase", "pin"), credential, API key ("apikey", or "key"
// after another word: "X-Api-Key", "X-Functions-Key"), private key ("privatekey"), session ("session",
// "sessionid", "sid", "PHPSESSID"), cookie, auth, authorization, authentication, bearer, assertion,
// signature ("sig"), code verifier, one-time code ("otp"), JWT or nonce, or a QR, recovery or backup code;
// each also in the plural ("tokens", "api_keys"), and those a longer word ends with also inside it
// ("newpassword", "clientsecret"). Not those whose last word only describes one ("token_type",
// "session_timeout", "password_min_length", "password_updated_at", "auth_time"), nor a key of another kind
// ("primary_key", "Idempotency-Key"), a "weak_password" (the service's reasons), "OAuth" or the tokens a
// language model counts ("prompt_tokens", "completion_tokens", "total_tokens", "max_tokens"). Words are split
// at punctuation, spaces and case changes ("refreshToken"); a quoted member name is read whole ("refresh
// token", "$password"). The transport strips the same names from a request it follows to another origin.
bool isSecretName(std::string_view name) noexcept;
// The masked form of one secret value.
std::string maskedSecret(std::string_view value);
// Control characters (line breaks above all) as %XX, so text from outside cannot start a log line.
std::string escapingLineBreaks(std::string_view text);

}  // namespace zirudeze::helpers
