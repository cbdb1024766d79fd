import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { SessionProvider, applySystemTheme, hasSystemHttp, loadCapabilities, localeTag, t } from '@quillora/core';
import '@quillora/design-system';
import { SchoolApp } from './SchoolApp';

const root = document.getElementById('root');
const unsupported = (window as { __QUILLORA_UNSUPPORTED__?: unknown }).__QUILLORA_UNSUPPORTED__;
if (root) {
  if (unsupported || !hasSystemHttp()) {
    // Outside the desktop app (or in an engine the probe turned away) there is no service to reach.
    const message = document.createElement('p');
    message.className = 'rp-empty-title';
    message.textContent = t('shell.openInApp');
    root.replaceChildren(message);
  } else {
    document.documentElement.lang = localeTag();
    applySystemTheme();
    void loadCapabilities();
    createRoot(root).render(
      <StrictMode>
        <SessionProvider>
          <SchoolApp />
        </SessionProvider>
      </StrictMode>,
    );
  }
}
