#pragma once

#include <QString>
#include <optional>

// Where and how to reach a broker: `mqtt://HOST[:PORT]` (plain TCP, port 1883 by default) or
// `mqtts://HOST[:PORT]` (TLS, port 8883 by default). User and password may be given in the URL
// (`mqtt://user:secret@host`), although a configuration file is the better place for them.
struct MqttEndpoint {
    QString host;
    int port = 1883;
    bool tls = false;
    QString user;
    QString password;

    bool operator==(const MqttEndpoint&) const = default;
};

// Returns the endpoint, or nothing with `error` set to a one-line reason.
std::optional<MqttEndpoint> ParseMqttUrl(const QString& url, QString* error = nullptr);
