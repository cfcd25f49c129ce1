import { useState } from 'react';
import { Logo } from './icons';
import { Modal } from './Modal';
import { markOnboarded } from './onboarding';

// Spanish in both interface languages.
const STEPS = [
  {
    icon: '💬',
    title: 'Bienvenido a ruvo',
    body: 'Tu asistente de IA para trabajar: chatea, crea documentos Word/Excel/PDF, gráficos y páginas — todo en español y con memoria de lo que le cuentas.',
  },
  {
    icon: '⚡',
    title: 'Trucos que marcan la diferencia',
    body: 'Escribe / para ver los comandos (resumen, email, presupuesto…). Adjunta imágenes o archivos con el clip. Pide "hazme un gráfico" con tus datos y lo pinta.',
  },
  {
    icon: '🤖',
    title: 'ruvo Code y conexiones',
    body: 'En ruvo Code un agente planifica, programa y verifica por ti — con deshacer. Conecta tu Gmail y Calendar en Personalizar → Conectores para que trabaje con tus datos.',
  },
];

export function Onboarding({ skipLabel, onDone }: { skipLabel: string; onDone(): void }) {
  const [step, setStep] = useState(0);
  const finish = () => {
    markOnboarded();
    onDone();
  };
  const s = STEPS[step];
  const last = step === STEPS.length - 1;
  return (
    <Modal className="onboarding" label={s.title} onCancel={finish} testId="onboarding">
      <div className="modal onboarding-card">
        <div className="onboarding-icon" aria-hidden="true">
          {s.icon}
        </div>
        <h2 aria-live="polite">{s.title}</h2>
        <p>{s.body}</p>
        <div className="dots" aria-hidden="true">
          {STEPS.map((_, i) => (
            <span key={i} className={i === step ? 'dot on' : 'dot'} />
          ))}
        </div>
        <div className="dialog-actions">
          <button type="button" className="btn-ghost" onClick={finish}>
            {skipLabel}
          </button>
          <button
            type="button"
            className="btn"
            onClick={() => (last ? finish() : setStep(step + 1))}
          >
            {last ? '¡A trabajar!' : 'Siguiente'}
          </button>
        </div>
      </div>
    </Modal>
  );
}

export function SignInGate({ onSignIn }: { onSignIn(): void }) {
  return (
    <div className="overlay gate" data-testid="signin-gate">
      <div className="gate-card">
        <Logo size={56} />
        <h1>Bienvenido a ruvo</h1>
        <p>Inicia sesión o crea tu cuenta para empezar a usarlo.</p>
        <button type="button" className="btn" onClick={onSignIn}>
          Iniciar sesión
        </button>
      </div>
    </div>
  );
}
