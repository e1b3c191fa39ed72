/*
 * Manages the identities linked to the signed-in user. Identities are listed from user(), and
 * linking with an OpenID Connect id token replaces the stored session. For OAuth linking, an
 * authorize URL is fetched from the service and then opened. Unlinking deletes one identity by its
 * id.
 */
#include "AuthRequest.hpp"
#include "auth/AuthClient.hpp"
#include "auth/Dependencies.hpp"

namespace zirudeze::auth {

using Method = helpers::HTTPRequest::Method;

std::vector<UserIdentity> AuthClient::userIdentities() const {
  // A user without an identities field yields an empty list.
  return user().identities.value_or(std::vector<UserIdentity>{});
}

Session AuthClient::linkIdentityWithIdToken(OpenIDConnectCredentials credentials) const {
  const auto dependencies = this->dependencies();
  const auto& configuration = dependencies->configuration;
  // Read before the request and passed as startedFrom, so the new session is stored only if the
  // stored one still descends from it.
  const Session current = dependencies->sessionManager.session();
  // The flag is set on this copy only, marking the id-token grant as a link to the current user.
  credentials.linkIdentity_ = true;
  auto request =
      detail::jsonRequest(configuration, "token", Method::post(), {{"grant_type", "id_token"}}, credentials,
                          http::HTTPFields{{http::HTTPField::Name::authorization(), "Bearer " + current.accessToken}});
  auto session = dependencies->api.execute(std::move(request)).decoded<Session>(configuration.decoder);
  // Signed out or signed in anew meanwhile: the linked session belongs to a sign-in that has ended.
  dependencies->sessionManager.replaceAndAnnounce(current, session, {AuthChangeEvent::userUpdated});
  return session;
}

OAuthResponse AuthClient::getLinkIdentityURL(Provider provider, const OAuthURLOptions& options) const {
  const auto dependencies = this->dependencies();
  const auto& configuration = dependencies->configuration;
  // Built with skipBrowserRedirect set and fetched here with authorizedExecute, so the current
  // session authorizes it.
  const velmoria::base::URL url =
      getURLForProvider(configuration.url.appendingPathComponent("user/identities/authorize"), provider,
                        ProviderURLOptions{options.scopes, options.redirectTo, options.queryParams,
                                           /*skipBrowserRedirect=*/true});
  // The answer has the single sign-on answer's shape: {"url": ...}.
  const auto answer = dependencies->api.authorizedExecute(helpers::HTTPRequest(url, Method::get()))
                          .decoded<SSOResponse>(configuration.decoder);
  // The returned URL is the one in the service's answer, not the one built above.
  return OAuthResponse{provider, answer.url};
}

void AuthClient::linkIdentity(Provider provider, const OAuthURLOptions& options,
                              const std::function<void(const velmoria::base::URL&)>& launchURL) const {
  const auto response = getLinkIdentityURL(provider, options);
  // Called only after the request has returned, so a failed request throws before anything is
  // launched.
  launchURL(response.url);
}

void AuthClient::linkIdentity(Provider provider, const OAuthURLOptions& options) const {
  // Read before the request, whose refresh a listener may let the client go on.
  linkIdentity(provider, options,
               [dependencies = dependencies()](const velmoria::base::URL& url) { dependencies->urlOpener.open(url); });
}

// The identity's UUID forms the path of a DELETE. Nothing from the response is read.
void AuthClient::unlinkIdentity(const UserIdentity& identity) const {
  const auto dependencies = this->dependencies();
  dependencies->api.authorizedExecute(detail::plainRequest(
      dependencies->configuration, "user/identities/" + identity.identityId.uuidString(), Method::delete_()));
}

}  // namespace zirudeze::auth
