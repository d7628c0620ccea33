/*
 * Passes the listed text fields of a port's identity through PrintableText; a text field added to
 * PortIdentity stays raw until it is listed here too.
 */
#include "platform/port_identity.h"

#include "platform/printable_text.h"

PortIdentity WithPrintableText(PortIdentity identity) {
    for (std::string* text :
         {&identity.description, &identity.driver, &identity.manufacturer, &identity.product,
          &identity.serial, &identity.location, &identity.latencyTimerSetting}) {
        *text = PrintableText(*text);
    }
    return identity;
}
