/*
 * Looks up, saves and removes git sign-ins in the user's keyring through libsecret's blocking
 * calls. find, keep and forget all build their attribute table with attributes_of, so a sign-in is
 * searched for by the same keys it was filed under. The password is never one of those keys and
 * travels only as the stored secret. GLib errors are freed here, and the caller sees them only as
 * an empty result or false.
 */
#include "secret_store.h"

#include <libsecret/secret.h>

namespace tarnel::app::credential {

namespace {

// Every libsecret call here must pass this one schema, because items are matched by its name too.
// An attribute that attributes_of adds has to be listed here as well.
const SecretSchema* schema() {
  static const SecretSchema kept = {"org.tarnel.Credential",
                                    SECRET_SCHEMA_NONE,
                                    {{"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                    0,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr};
  return &kept;
}

// The attributes to match: the user only when one is named.
GHashTable* attributes_of(const Entry& entry) {
  // The keys are string literals, so they get no free function; the values are copies that the
  // table frees.
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(attributes, const_cast<char*>("protocol"), g_strdup(entry.protocol.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("host"), g_strdup(entry.host.c_str()));
  if (!entry.username.empty())
    g_hash_table_insert(attributes, const_cast<char*>("user"), g_strdup(entry.username.c_str()));
  return attributes;
}

}  // namespace

std::optional<Entry> find(const Entry& wanted) {
  GHashTable* attributes = attributes_of(wanted);
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL at most one match comes back. Unlocking may make the keyring ask the
  // user for its password.
  GList* found = secret_password_searchv_sync(
      schema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attributes);
  if (error) g_error_free(error);
  std::optional<Entry> entry;
  if (found) {
    auto* item = SECRET_RETRIEVABLE(found->data);
    SecretValue* secret = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
    GHashTable* kept = secret_retrievable_get_attributes(item);
    if (secret) {
      // A sign-in stored without a user name has no "user" attribute, so the lookup gives null,
      // which becomes an empty name.
      const char* user = static_cast<const char*>(g_hash_table_lookup(kept, "user"));
      entry = Entry{wanted.protocol, wanted.host, user ? user : "", secret_value_get_text(secret)};
      secret_value_unref(secret);
    }
    g_hash_table_unref(kept);
  }
  g_list_free_full(found, g_object_unref);
  return entry;
}

bool keep(const Entry& entry) {
  GHashTable* attributes = attributes_of(entry);
  const std::string label = "Git: " + entry.protocol + "://" + entry.host;
  GError* error = nullptr;
  // Storing again under equal attributes updates the item already there, so a changed password
  // leaves no second copy.
  const bool kept =
      secret_password_storev_sync(schema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  entry.password.c_str(), nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) g_error_free(error);
  return kept;
}

bool forget(const Entry& entry) {
  GHashTable* attributes = attributes_of(entry);
  GError* error = nullptr;
  // The call's own result is false when nothing matched. Only an error counts as failure here, so
  // forgetting an unknown sign-in succeeds.
  secret_password_clearv_sync(schema(), attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  const bool cleared = !error;
  if (error) g_error_free(error);
  return cleared;
}

}  // namespace tarnel::app::credential
