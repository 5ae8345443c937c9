// Russian is the default language and the fallback for every key.
export const ru = {
  openThroughApp: "Lumaret нужно открывать через приложение Lumaret.",
  loading: "Загрузка…",
  version: "Версия {version}",
} as const;
