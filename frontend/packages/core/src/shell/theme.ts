// Light or dark, following the system's appearance: the tokens switch on data-theme="dark".
const query = '(prefers-color-scheme: dark)';

export function applySystemTheme(root: HTMLElement = document.documentElement): () => void {
  const media = window.matchMedia(query);
  const apply = () => {
    root.dataset.theme = media.matches ? 'dark' : 'light';
  };
  apply();
  media.addEventListener('change', apply);
  return () => media.removeEventListener('change', apply);
}
