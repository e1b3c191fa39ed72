/*
 * Signs in through OAuth. The provider's authorize URL is built, and a flow is launched either by
 * a caller-given function or by a platform web authentication session. The flow's callback URL is
 * then turned into a session. exchangeCodeForSession completes a PKCE sign-in: it sends the stored
 * code verifier, clears it, then stores the new session and announces it.
 */
#include <atomic>
#include <future>

#include "AuthRequest.hpp"
#include "auth/AuthClient.hpp"
#include "auth/DefaultPresentationContextProvider.hpp"
#include "auth/Dependencies.hpp"
#include "issuereporting/FatalErrorReporter.hpp"

namespace zirudeze::auth {

Session AuthClient::exchangeCodeForSession(const std::string& authCode) const {
  const auto dependencies = this->dependencies();
  const auto& configuration = dependencies->configuration;
  const auto verifier = dependencies->codeVerifierStorage.get();
  if (!verifier && dependencies->logger) {
    dependencies->logger->error("code verifier not found, a code verifier should exist when calling this method.");
  }
  // The code_verifier key is always sent, as JSON null when none is stored.
  helpers::JSONObject body{{"auth_code", helpers::AnyJSON(authCode)}, {"code_verifier", helpers::AnyJSON(nullptr)}};
  if (verifier) body.insert_or_assign("code_verifier", helpers::AnyJSON(*verifier));
  auto session = dependencies->api.execute(detail::postRequest(configuration, "token", {{"grant_type", "pkce"}}, body))
                     .decoded<Session>(configuration.decoder);
  // Cleared only after a successful exchange; a failed request throws first and keeps the
  // verifier.
  dependencies->codeVerifierStorage.set(std::nullopt);
  // Stored as a fresh sign-in, so a new lineage begins and signedIn is posted.
  dependencies->sessionManager.storeAndAnnounce(session, {AuthChangeEvent::signedIn});
  return session;
}

velmoria::base::URL AuthClient::getOAuthSignInURL(Provider provider, const OAuthURLOptions& options) const {
  return getURLForProvider(dependencies()->configuration.url.appendingPathComponent("authorize"), provider,
                           ProviderURLOptions{options.scopes, options.redirectTo, options.queryParams});
}

Session AuthClient::signInWithOAuth(Provider provider, const OAuthURLOptions& options,
                                    const LaunchFlow& launchFlow) const {
  // The user signs in meanwhile, which may take minutes, and the owner may let the client go: it ends with this
  // call.
  const auto self = shared_from_this();
  const velmoria::base::URL url = getOAuthSignInURL(provider, options);
  // launchFlow must return the callback URL; whatever it throws propagates to the caller.
  return session(launchFlow(url));
}

Session AuthClient::signInWithOAuth(Provider provider, const OAuthURLOptions& options,
                                    const ConfigureWebAuthenticationSession& configure) const {
  const velmoria::base::URL url = getOAuthSignInURL(provider, options);
  return session(webAuthenticationCallback(url, options.redirectTo, configure));
}

velmoria::base::URL AuthClient::webAuthenticationCallback(const velmoria::base::URL& url,
                                                          const std::optional<velmoria::base::URL>& redirectTo,
                                                          const ConfigureWebAuthenticationSession& configure) const {
  // Shared by this thread and the platform callback, which may run on another thread.
  struct Completion {
    std::promise<velmoria::base::URL> promise;
    std::atomic<bool> done{false};
  };
  const auto completion = std::make_shared<Completion>();
  // The future is taken before start() is called, so a callback that arrives at any point is kept.
  auto callbackURL = completion->promise.get_future();
  auto session = dependencies()->webAuthenticationSession(
      url, redirectTo ? redirectTo->scheme() : std::nullopt,
      [completion](std::optional<velmoria::base::URL> returned, std::exception_ptr error) {
        // The platform answers once; a second answer has nobody left to hear it.
        if (completion->done.exchange(true)) return;
        if (error) {
          completion->promise.set_exception(std::move(error));
        } else if (returned) {
          completion->promise.set_value(std::move(*returned));
        } else {
          issuereporting::fatalError("Expected url or error, but got none.", __FILE__, __LINE__);
        }
      });
  // configure may install its own presentation provider, in which case the default below is not
  // used.
  if (configure) configure(*session);
  // The session holds its provider only weakly: this one lives until the session has completed.
  std::shared_ptr<DefaultPresentationContextProvider> defaultProvider;
  if (!session->presentationContextProvider()) {
    defaultProvider = std::make_shared<DefaultPresentationContextProvider>();
    session->setPresentationContextProvider(defaultProvider);
  }
  session->start();
  // Blocks until the callback answers, and rethrows the error the platform passed, if any.
  return callbackURL.get();
}

}  // namespace zirudeze::auth
