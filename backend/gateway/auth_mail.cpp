/*
 * Builds the two account mails, confirmation and password reset. Each puts the link in its body
 * and repeats it, with a "signup" or "recovery" tag, in the last two members of the Mail.
 */
#include "auth_mail.h"

namespace quillet::gateway {

Mail confirmation_mail(const std::string& to, const std::string& link) {
  return {to, "Confirm your Quillet account",
          "Welcome to Quillet. Open this link to confirm your e-mail address:\n\n" + link +
              "\n\nThe link works once and expires in 24 hours.",
          link, "signup"};
}

Mail reset_mail(const std::string& to, const std::string& link) {
  return {to, "Reset your Quillet password",
          "Someone asked to reset the password of your Quillet account. If it was you, open this link to "
          "choose a new password:\n\n" +
              link +
              "\n\nThe link works once and expires in an hour. If it was not "
              "you, ignore this message.",
          link, "recovery"};
}

}  // namespace quillet::gateway
