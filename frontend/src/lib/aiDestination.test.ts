import { describe, expect, it } from "vitest";
import { aiDestination, withProvider } from "./aiDestination";

describe("aiDestination", () => {
  it.each([
    ["HTTP://Host:1/v1/", "http://host:1/v1"],
    ["  https://api.example.com/v1///  ", "https://api.example.com/v1"],
    ["http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"],
    ["hTTpS://example.com", "https://example.com"],
  ])("%j has the destination %j", (address, destination) => {
    expect(aiDestination(address)).toBe(destination);
  });

  it.each([
    ["", "blank"],
    ["ftp://example.com/v1", "another scheme"],
    ["example.com/v1", "no scheme"],
    ["https://example.com/v1?key=1", "a query"],
    ["https://example.com/v1#part", "a fragment"],
    ["https://example.com\\v1", "a backslash"],
    ["https://example.com/v 1", "white space inside"],
    ["https://user:secret@example.com/v1", "user name and password"],
    ["https://user@example.com/v1", "a user name"],
    ["https://:secret@example.com/v1", "a password alone"],
    ["https://@example.com/v1", "an empty user part"],
    ["http://", "no host"],
    ["https://exa mple.com", "a host that does not parse"],
  ])("%j has none (%s)", (address) => {
    expect(aiDestination(address)).toBeNull();
  });
});

describe("withProvider", () => {
  const config = { provider: "openai", base_url: "https://x.example/v1", api_key: "sk-1", model: "m" };
  it("takes the preset's address and model and always drops the key", () => {
    expect(withProvider(config, "ollama")).toEqual({
      provider: "ollama",
      base_url: "http://127.0.0.1:11434/v1",
      api_key: "",
      model: "llama3.2",
    });
    expect(withProvider(config, "custom")).toEqual({ ...config, provider: "custom", api_key: "" });
  });
});
