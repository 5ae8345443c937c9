// Where the AI panel may send a question: the destination rule for the address the user typed, the
// provider presets and the texts that name the recipient.

import type { AiConfig } from "../api/types";

// The address as requests will use it, or null when it must not be used at all. A query, a
// fragment, a backslash or white space would make the address mean something other than what the
// user sees, and a user name or password in it would travel with every request, so such addresses
// have no destination.
export function aiDestination(address: string): string | null {
  const trimmed = address.trim();
  if (!/^https?:\/\//i.test(trimmed)) return null;
  if (/[?#\\\s]/.test(trimmed)) return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  // An "@" before the host is user information even when both of its parts are empty.
  const authority = trimmed.slice(trimmed.indexOf("//") + 2).split("/")[0];
  if (url.username !== "" || url.password !== "" || authority.includes("@")) return null;
  return url.href.replace(/\/+$/, "");
}

export type AiProvider = "ollama" | "openai" | "gemini" | "custom";

export interface AiPreset {
  provider: AiProvider;
  label: string;
  baseUrl: string | null;
  model: string | null;
}

// The custom preset keeps whatever address and model are set.
export const AI_PRESETS: readonly AiPreset[] = [
  { provider: "ollama", label: "Ollama", baseUrl: "http://127.0.0.1:11434/v1", model: "llama3.2" },
  { provider: "openai", label: "OpenAI", baseUrl: "https://api.openai.com/v1", model: "gpt-4o-mini" },
  {
    provider: "gemini",
    label: "Gemini",
    baseUrl: "https://generativelanguage.googleapis.com/v1beta/openai",
    model: "gemini-2.5-flash",
  },
  { provider: "custom", label: "", baseUrl: null, model: null },
];

export function presetOf(provider: string): AiPreset {
  return AI_PRESETS.find((preset) => preset.provider === provider) ?? AI_PRESETS[AI_PRESETS.length - 1];
}

// The configuration after choosing a provider: its address and model, and never the old key, which
// belonged to another service.
export function withProvider(config: AiConfig, provider: AiProvider): AiConfig {
  const preset = presetOf(provider);
  return {
    ...config,
    provider,
    base_url: preset.baseUrl ?? config.base_url,
    model: preset.model ?? config.model,
    api_key: "",
  };
}

// "…/chat/completions" under the destination: the address the question will actually reach.
export function chatRecipient(destination: string): string {
  return `${destination}/chat/completions`;
}
