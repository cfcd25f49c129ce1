// The frame's prompt and confirmation dialogs. They render into their own root on an element
// appended to the body the first time one is needed, so any code can await one without
// threading state through the component tree.
import { useEffect, useId, useRef, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { Modal } from './Modal';

let root: Root | null = null;
let cancelCurrent: (() => void) | null = null;
let serial = 0;

function ensureRoot(): Root {
  if (!root) {
    const el = document.createElement('div');
    el.className = 'dialog-root';
    document.body.appendChild(el);
    root = createRoot(el);
  }
  return root;
}

function show(node: React.ReactNode, cancel: () => void) {
  // One dialog at a time: a new one answers the shown one as cancelled.
  const previous = cancelCurrent;
  cancelCurrent = cancel;
  previous?.();
  // A fresh key so a replacing dialog never inherits the old one's field state.
  serial += 1;
  ensureRoot().render(<div key={serial}>{node}</div>);
}

function close() {
  cancelCurrent = null;
  root?.render(null);
}

interface ShellProps {
  title: string;
  onCancel: () => void;
  children: React.ReactNode;
}

function DialogShell({ title, onCancel, children }: ShellProps) {
  const id = useId();
  return (
    <Modal labelledBy={id} onCancel={onCancel} outsideCancels>
      <div className="modal dialog">
        <h3 className="dialog-title" id={id}>
          {title}
        </h3>
        {children}
      </div>
    </Modal>
  );
}

function PromptBox(props: {
  title: string;
  initial: string;
  placeholder: string;
  answer: (v: string | null) => void;
}) {
  const [value, setValue] = useState(props.initial);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const ok = () => props.answer(value.trim() || null);
  return (
    <DialogShell title={props.title} onCancel={() => props.answer(null)}>
      <input
        ref={input}
        className="input"
        value={value}
        placeholder={props.placeholder}
        aria-label={props.title}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            ok();
          }
        }}
      />
      <div className="dialog-actions">
        <button type="button" className="btn-ghost" onClick={() => props.answer(null)}>
          Cancelar
        </button>
        <button type="button" className="btn" onClick={ok}>
          Aceptar
        </button>
      </div>
    </DialogShell>
  );
}

function ConfirmBox(props: { title: string; danger: boolean; answer: (v: boolean) => void }) {
  const confirmBtn = useRef<HTMLButtonElement>(null);
  useEffect(() => confirmBtn.current?.focus(), []);
  return (
    <DialogShell title={props.title} onCancel={() => props.answer(false)}>
      <div className="dialog-actions">
        <button type="button" className="btn-ghost" onClick={() => props.answer(false)}>
          Cancelar
        </button>
        <button
          ref={confirmBtn}
          type="button"
          className={props.danger ? 'btn btn-danger' : 'btn'}
          onClick={() => props.answer(true)}
        >
          Confirmar
        </button>
      </div>
    </DialogShell>
  );
}

/** Answers the trimmed text, or null when cancelled or left blank. */
export function promptDialog(
  title: string,
  initial = '',
  placeholder = '',
): Promise<string | null> {
  return new Promise((resolve) => {
    let done = false;
    const answer = (v: string | null) => {
      if (done) return;
      done = true;
      if (cancelCurrent === cancel) close();
      resolve(v);
    };
    const cancel = () => answer(null);
    show(
      <PromptBox title={title} initial={initial} placeholder={placeholder} answer={answer} />,
      cancel,
    );
  });
}

export function confirmDialog(title: string, danger = false): Promise<boolean> {
  return new Promise((resolve) => {
    let done = false;
    const answer = (v: boolean) => {
      if (done) return;
      done = true;
      if (cancelCurrent === cancel) close();
      resolve(v);
    };
    const cancel = () => answer(false);
    show(<ConfirmBox title={title} danger={danger} answer={answer} />, cancel);
  });
}
