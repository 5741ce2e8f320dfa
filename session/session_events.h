// The one place where a notice of the session client (or a server text it passes on) is read: each
// is decoded once into a SessionEvent, which the owner's parts take. Stateless; any thread.
#pragma once

#include <QString>

#include "infra/session_event.h"

SessionEvent DecodeNotice(const QString& text);
