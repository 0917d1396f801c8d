#include "oauth/access_token.h"

#include <utility>

#include "oauth/token_response.h"

namespace tessiva::oauth {

using platform::SecretString;
using platform::TokenStore;
using platform::TokenStoreFailure;

namespace {

OAuthFailure StoreFailure(const TokenStoreFailure& failure, const OAuthEndpoints& endpoints) {
  return OAuthFailure{failure.kind == platform::TokenStoreFailureKind::kUnsafe ? OAuthFailureKind::kStoreUnsafe
                                                                             : OAuthFailureKind::kStoreFailed,
                      endpoints.name, PrintableText(failure.text)};
}

// The record to save for new tokens: a refresh token that did not come
// leaves the stored one in place.
TokenRecord Renewed(IssuedTokens& tokens, SecretString old_refresh, std::int64_t now) {
  TokenRecord record;
  record.access_token = std::move(tokens.access_token);
  // Without a lifetime the token serves this run, and is renewed next time.
  record.expires_at = tokens.expires_in ? now + *tokens.expires_in : 0;
  record.refresh_token = tokens.refresh_token.Empty() ? std::move(old_refresh) : std::move(tokens.refresh_token);
  return record;
}

std::optional<OAuthFailure> Save(const TokenStore& store, const TokenRecord& record, const OAuthEndpoints& endpoints) {
  const SecretString content = SerializeTokenRecord(record);
  if (std::optional<TokenStoreFailure> failure = store.Write(content.View())) return StoreFailure(*failure, endpoints);
  return std::nullopt;
}

}  // namespace

std::variant<SecretString, OAuthFailure> CurrentAccessToken(const OAuthSettings& settings, const TokenStore& store,
                                                            OAuthEnvironment& env) {
  auto resolved = ResolveEndpoints(settings);
  if (auto* failure = std::get_if<OAuthFailure>(&resolved)) return std::move(*failure);
  const OAuthEndpoints& endpoints = std::get<OAuthEndpoints>(resolved);

  if (auto failure = store.Prepare()) return StoreFailure(*failure, endpoints);
  auto lock = store.Lock();
  if (auto* failure = std::get_if<TokenStoreFailure>(&lock)) return StoreFailure(*failure, endpoints);
  auto content = store.Read();
  if (auto* failure = std::get_if<TokenStoreFailure>(&content)) return StoreFailure(*failure, endpoints);
  const auto& stored = std::get<std::optional<SecretString>>(content);
  // A file that is no record of ours counts as none; it is replaced only
  // once new tokens came.
  TokenRecord record;
  if (stored) {
    if (std::optional<TokenRecord> parsed = ParseTokenRecord(stored->View())) record = std::move(*parsed);
  }

  const std::int64_t now = env.now();
  if (!record.access_token.Empty() && record.expires_at - now > kLeastSecondsLeft) {
    return std::move(record.access_token);
  }
  GrantResult result;
  if (!record.refresh_token.Empty()) {
    result = RefreshGrant(settings, endpoints, env, record.refresh_token.View());
  } else if (!settings.client_secret.Empty()) {
    result = ClientCredentialsGrant(settings, endpoints, env);
  } else {
    return OAuthFailure{OAuthFailureKind::kNotSetUp, endpoints.name, ""};
  }
  if (auto* failure = std::get_if<OAuthFailure>(&result)) return std::move(*failure);
  TokenRecord renewed = Renewed(std::get<IssuedTokens>(result), std::move(record.refresh_token), now);
  if (auto failure = Save(store, renewed, endpoints)) return std::move(*failure);
  return std::move(renewed.access_token);
}

std::optional<OAuthFailure> SetUpOAuth(const OAuthSettings& settings, const TokenStore& store, OAuthEnvironment& env,
                                       const MakeListener& listener) {
  auto resolved = ResolveEndpoints(settings);
  if (auto* failure = std::get_if<OAuthFailure>(&resolved)) return std::move(*failure);
  const OAuthEndpoints& endpoints = std::get<OAuthEndpoints>(resolved);
  // The store is checked before the user is asked for anything.
  if (auto failure = store.Prepare()) return StoreFailure(*failure, endpoints);
  if (auto content = store.Read(); auto* failure = std::get_if<TokenStoreFailure>(&content)) {
    return StoreFailure(*failure, endpoints);
  }

  GrantResult result;
  if (!endpoints.device_url.empty()) {
    result = DeviceGrant(settings, endpoints, env);
  } else if (!endpoints.auth_url.empty()) {
    std::unique_ptr<platform::LoopbackListener> redirect;
    try {
      redirect = listener();
    } catch (const std::exception& error) {
      return OAuthFailure{OAuthFailureKind::kStoreFailed, endpoints.name, PrintableText(error.what())};
    }
    result = AuthorizationCodeGrant(settings, endpoints, env, *redirect);
  } else {
    return OAuthFailure{OAuthFailureKind::kSettings, endpoints.name, "OAUTHDEVICEURL oder OAUTHAUTHURL fehlt"};
  }
  if (auto* failure = std::get_if<OAuthFailure>(&result)) return std::move(*failure);
  IssuedTokens& tokens = std::get<IssuedTokens>(result);
  if (tokens.refresh_token.Empty()) {
    return OAuthFailure{OAuthFailureKind::kBadResponse, endpoints.name,
                        "no refresh_token (is offline_access in the scope?)"};
  }
  auto lock = store.Lock();
  if (auto* failure = std::get_if<TokenStoreFailure>(&lock)) return StoreFailure(*failure, endpoints);
  return Save(store, Renewed(tokens, SecretString(), env.now()), endpoints);
}

std::variant<TokenStore, OAuthFailure> DefaultTokenStore(const OAuthSettings& settings) {
  auto folder = TokenStore::DefaultFolder();
  if (auto* failure = std::get_if<TokenStoreFailure>(&folder)) {
    return OAuthFailure{OAuthFailureKind::kStoreFailed, "", PrintableText(failure->text)};
  }
  return TokenStore(std::get<std::filesystem::path>(folder), TokenFileName(settings));
}

}  // namespace tessiva::oauth
