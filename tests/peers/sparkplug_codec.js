// Eclipse Tahu's Sparkplug B codec (sparkplug-payload) as a line filter for the tests: each
// line of standard input is JSON, {"decode": BASE64} or {"encode": PAYLOAD}; each answer is
// a line of JSON, the payload decoded (64-bit numbers as text) or the bytes encoded (base64).
//
//     node sparkplug_codec.js NODE_MODULES
const path = require("path");
const readline = require("readline");
const sparkplug = require(path.join(process.argv[2], "sparkplug-payload")).get("spBv1.0");

function plain(key, value) {
    if (typeof value === "bigint") return value.toString();
    // Long.js numbers, as the decoder gives 64-bit values and times.
    if (value && typeof value === "object" && "low" in value && "high" in value &&
        "unsigned" in value)
        return require(path.join(process.argv[2], "long")).fromValue(value).toString();
    return value;
}

readline.createInterface({input: process.stdin}).on("line", (line) => {
    let answer;
    try {
        const asked = JSON.parse(line);
        if ("decode" in asked)
            answer = sparkplug.decodePayload(Buffer.from(asked.decode, "base64"));
        else
            answer = {bytes: Buffer.from(sparkplug.encodePayload(asked.encode)).toString("base64")};
    } catch (error) {
        answer = {error: String(error)};
    }
    process.stdout.write(JSON.stringify(answer, plain) + "\n");
});
