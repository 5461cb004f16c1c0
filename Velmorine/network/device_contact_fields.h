#pragma once

// A stored record's contact, as the record's JSON has always kept it: two texts, its device
// ("peerID") and its contact ("contactID"), written side by side at the field's place in the
// record's list (store/record_fields.h). Read back, the two are one DeviceContact again.

#include <string>

#include "Velmorine/network/device_contact.h"
#include "Velmorine/store/record_fields.h"

namespace velmorine::network {

template <typename Record>
struct DeviceContactField {
  static constexpr std::string_view kDevice = "peerID";
  static constexpr std::string_view kContact = "contactID";

  DeviceContact Record::*member;

  void write(store::OrderedJson& object, const Record& record) const {
    const DeviceContact& contact = record.*member;
    object[std::string(kDevice)] = contact.device().text();
    object[std::string(kContact)] = contact.id();
  }
  void write(std::string& text, const Record& record) const {
    const DeviceContact& contact = record.*member;
    append(text, kDevice, contact.device().text());
    append(text, kContact, contact.id());
  }
  void read(const store::FieldReader& object, Record& record) const {
    record.*member = DeviceContact(DeviceID(object.text(kDevice)), object.text(kContact));
  }

 private:
  static void append(std::string& text, std::string_view key, const std::string& value) {
    text += text.empty() ? '{' : ',';
    text += '"';
    text += key;
    text += "\":";
    text += store::kind::text<store::kind::Text>(value);
  }
};

template <typename Record>
constexpr DeviceContactField<Record> deviceContactField(DeviceContact Record::*member) {
  return {member};
}

}  // namespace velmorine::network
