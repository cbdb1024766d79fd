// 消息: three panes — folders (收件箱/已发送) as tabs over their list, the list, the open message.
// Bodies are plain text shown through BidiText, never as markup. Opening an unread message marks it read.
import { useEffect, useRef, useState } from 'react';
import {
  DataState,
  Screen,
  errorMessage,
  formatDate,
  formatCount,
  markInboxRead,
  onTabListKeyDown,
  showToast,
  useI18n,
  useInbox,
  useResource,
  type Resource,
} from '@quillora/core';
import { Badge, BidiText, Button, EmptyState, HairlineList } from '@quillora/design-system';
import {
  getMessage,
  listMessages,
  markMessageRead,
  type Folder,
  type Message,
  type MessageList,
  type MessageSummary,
} from './school-api';
import { ComposeNotice } from './ComposeNotice';
import { usePermission } from './saving';

export function useMessages(folder: Folder): Resource<MessageList> {
  return useResource((signal) => listMessages(folder, signal), (l) => l.items.length === 0, [folder]);
}

const FOLDERS: { id: Folder; key: string }[] = [
  { id: 'inbox', key: 'messages.inbox' },
  { id: 'sent', key: 'messages.sent' },
];

export function MessagesScreen() {
  const { t } = useI18n();
  const [folder, setFolder] = useState<Folder>('inbox');
  const [selected, setSelected] = useState<string | undefined>(undefined);
  const [composing, setComposing] = useState(false);
  const messages = useMessages(folder);
  const inbox = useInbox();
  const canSend = usePermission('messages.send');

  // New mail found by the inbox poll shows in the open inbox list too.
  const newest = inbox.items[0]?.id;
  const seenNewest = useRef(newest);
  useEffect(() => {
    const before = seenNewest.current;
    seenNewest.current = newest;
    if (before !== undefined && newest !== before && folder === 'inbox') messages.retry();
  }, [newest, folder, messages.retry]);

  // A message picked far down the list opens where the reader can see it.
  const detail = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (selected) detail.current?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  const chooseFolder = (next: Folder) => {
    setFolder(next);
    setSelected(undefined);
  };

  const onRead = (messageId: string) => {
    const list = messages.data;
    if (!list) return;
    const wasUnread = list.items.some((m) => m.id === messageId && !m.read);
    if (!wasUnread) return;
    messages.update({
      items: list.items.map((m) => (m.id === messageId ? { ...m, read: true } : m)),
      unreadCount: Math.max(0, list.unreadCount - 1),
    });
    markInboxRead(messageId);
  };

  return (
    <Screen
      heading={t('messages.title')}
      actions={
        <Button variant="primary" icon="edit" disabled={!canSend} onClick={() => setComposing(true)}>
          {t('messages.compose')}
        </Button>
      }
    >
      {/* The folders sit as tabs over their list, so the list keeps the first column's width and the
          open message takes the rest of the row. */}
      <div className="rp-three-pane">
        <div className="rp-pane-list">
          <div className="rp-tabs" role="tablist" aria-label={t('messages.folders')} onKeyDown={onTabListKeyDown}>
            {FOLDERS.map((f) => (
              <button
                key={f.id}
                type="button"
                role="tab"
                id={`messages-folder-${f.id}`}
                className="rp-tab"
                aria-selected={folder === f.id}
                aria-controls="messages-folder-list"
                tabIndex={folder === f.id ? 0 : -1}
                onClick={() => chooseFolder(f.id)}
              >
                {t(f.key)}
                {f.id === 'inbox' && inbox.unreadCount > 0 ? (
                  <Badge tone="info" aria-label={t('nav.unread', { count: formatCount(inbox.unreadCount) })}>
                    {formatCount(inbox.unreadCount)}
                  </Badge>
                ) : null}
              </button>
            ))}
          </div>
          <div
            role="tabpanel"
            id="messages-folder-list"
            aria-labelledby={`messages-folder-${folder}`}
            data-folder={folder}
          >
            <DataState resource={messages}>
              {(list) => (
                <HairlineList
                  label={t('messages.listLabel')}
                  items={list.items}
                  getKey={(m) => m.id}
                  selectedKey={selected}
                  onSelect={(m) => setSelected(m.id)}
                  renderItem={(m) => <MessageRow message={m} folder={folder} />}
                />
              )}
            </DataState>
          </div>
        </div>
        <div className="rp-pane-detail" ref={detail}>
          {selected ? (
            <MessageView key={selected} messageId={selected} onRead={onRead} />
          ) : (
            <EmptyState icon="messages" title={t('messages.pick')} />
          )}
        </div>
      </div>
      <ComposeNotice
        open={composing}
        onClose={() => setComposing(false)}
        onSent={() => {
          setComposing(false);
          if (folder === 'sent') messages.retry();
        }}
      />
    </Screen>
  );
}

function MessageRow({ message, folder }: { message: MessageSummary; folder: Folder }) {
  const { t } = useI18n();
  const unread = folder === 'inbox' && !message.read;
  return (
    <>
      <span className="rp-hairline-title">
        {unread ? <Badge tone="info">{t('messages.unread')}</Badge> : null} <BidiText>{message.subject}</BidiText>
      </span>
      <span className="rp-hairline-meta">
        <BidiText>{message.from.name}</BidiText> · {formatDate(message.sentAt, 'datetime')}
      </span>
      {message.preview ? (
        <span className="rp-hairline-meta">
          <BidiText>{message.preview}</BidiText>
        </span>
      ) : null}
    </>
  );
}

function MessageView({ messageId, onRead }: { messageId: string; onRead: (id: string) => void }) {
  const { t } = useI18n();
  const message = useResource<Message>((signal) => getMessage(messageId, signal), () => false, [messageId]);
  const data = message.data;

  // Opening marks it read; leaving before the service answers abandons the call.
  useEffect(() => {
    if (!data || data.read) return;
    const controller = new AbortController();
    markMessageRead(data.id, controller.signal).then(
      () => onRead(data.id),
      (err: unknown) => {
        if (!controller.signal.aborted) showToast(errorMessage(err, t), 'error');
      },
    );
    return () => controller.abort();
    // onRead and t change identity on every render; the mark belongs to this message only.
  }, [data?.id, data?.read]);

  return (
    <DataState resource={message} skeletons={1}>
      {(m) => (
        <article className="rp-card rp-stack" aria-label={t('messages.messageLabel')}>
          <h2 className="rp-section-heading">
            <BidiText>{m.subject}</BidiText>
          </h2>
          <p className="rp-muted">
            {t('messages.from')} <BidiText>{m.from.name}</BidiText> · {formatDate(m.sentAt, 'datetime')}
          </p>
          <BidiText as="div">{m.body}</BidiText>
        </article>
      )}
    </DataState>
  );
}
