// The texts of the mails the auth endpoints send.
#pragma once

#include <string>

#include "mailbox.h"

namespace quillet::gateway {

// The link that confirms a new account's address.
Mail confirmation_mail(const std::string& to, const std::string& link);
// The link that lets the owner of an address choose a new password.
Mail reset_mail(const std::string& to, const std::string& link);

}  // namespace quillet::gateway
