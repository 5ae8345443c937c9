// The screen that replaces everything when the settings or the platform cannot be read at start.
// It has no English form: the language setting is what could not be read.
export function StartupError({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <main className="splash startup-error" role="alert">
      <h1>Lumaret</h1>
      <p>Не удалось загрузить настройки. Исходный файл сохранён.</p>
      <p className="muted">{message}</p>
      <button type="button" className="primary" onClick={onRetry}>
        Повторить
      </button>
    </main>
  );
}
