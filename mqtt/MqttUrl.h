#pragma once

#include <QString>
#include <optional>

// Where and how to reach a broker: `mqtt://HOST[:PORT]` (plain TCP, port 1883 by default) or
// `mqtts://HOST[:PORT]` (TLS, port 8883 by default). The login comes from the configuration file
// (`mqtt_user`, `mqtt_password`), never from the URL.
struct MqttEndpoint {
    QString host;
    int port = 1883;
    bool tls = false;
    QString user;
    QString password;

    bool operator==(const MqttEndpoint&) const = default;
};

// Returns the endpoint, or nothing with `error` set to a one-line reason. A URL with a login in
// it (`mqtt://user:secret@host`) is refused: on a command line every user of the machine could
// read it in `ps`.
std::optional<MqttEndpoint> ParseMqttUrl(const QString& url, QString* error = nullptr);
