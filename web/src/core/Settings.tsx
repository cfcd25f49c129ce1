import { useEffect, useRef, useState, type ComponentType } from 'react';
import { api, type Personalize } from './api';
import { useFrame } from './frame-context';
import type { SettingsSlot } from './features';
import type { TextKey } from './i18n';
import { storedVoiceLang, VOICE_KEY, VOICE_LANGS } from './voice';
import { Part } from './lazy-part';

function Slot({ C }: { C?: ComponentType }) {
  return C ? (
    <Part>
      <C />
    </Part>
  ) : null;
}

function Section(props: {
  summary: string;
  hint?: string;
  open?: boolean;
  children?: React.ReactNode;
}) {
  return (
    <details className="settings-section" open={props.open}>
      <summary>
        <span>{props.summary}</span>
        {props.hint && <span className="muted small"> {props.hint}</span>}
      </summary>
      <div className="settings-body">{props.children}</div>
    </details>
  );
}

function Preferences() {
  const f = useFrame();
  const { t } = f;
  const themes: [typeof f.theme, TextKey][] = [
    ['light', 'theme.light'],
    ['dark', 'theme.dark'],
    ['system', 'theme.system'],
  ];
  return (
    <>
      <h4>{t('sec.lang')}</h4>
      <div className="choice-row">
        <button
          type="button"
          className={f.lang === 'es' ? 'chip on' : 'chip'}
          aria-pressed={f.lang === 'es'}
          onClick={() => f.setLang('es')}
        >
          {t('language.spanish')}
        </button>
        <button
          type="button"
          className={f.lang === 'en' ? 'chip on' : 'chip'}
          aria-pressed={f.lang === 'en'}
          onClick={() => f.setLang('en')}
        >
          {t('language.english')}
        </button>
      </div>
      <h4>{t('sec.theme')}</h4>
      <div className="choice-row">
        {themes.map(([id, key]) => (
          <button
            key={id}
            type="button"
            className={f.theme === id ? 'chip on' : 'chip'}
            aria-pressed={f.theme === id}
            onClick={() => f.setTheme(id)}
          >
            {t(key)}
          </button>
        ))}
      </div>
      <h4>{t('sec.model')}</h4>
      <div className="model-list">
        {f.models.map((m) => (
          <button
            key={m.id}
            type="button"
            className={f.model === m.id ? 'model-opt on' : 'model-opt'}
            aria-pressed={f.model === m.id}
            disabled={m.disponible === false}
            onClick={() => f.setModel(m.id)}
          >
            {(m.label ?? m.id) + ' — ' + (m.description ?? '')}
          </button>
        ))}
      </div>
    </>
  );
}

function PersonalizeFields() {
  const { t } = useFrame();
  const [data, setData] = useState<Personalize>({
    custom_instructions: '',
    style: 'normal',
    styles: [],
  });
  const [saved, setSaved] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => {
    let live = true;
    api
      .getPersonalize()
      .then((r) => {
        if (live) {
          setData({
            custom_instructions: r.custom_instructions ?? '',
            style: r.style ?? 'normal',
            styles: Array.isArray(r.styles) ? r.styles : [],
          });
        }
      })
      .catch(() => {});
    return () => {
      live = false;
      window.clearTimeout(timer.current);
    };
  }, []);
  const save = () => {
    api
      .setPersonalize(data.custom_instructions, data.style)
      .then(() => {
        setSaved(true);
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(() => setSaved(false), 1500);
      })
      .catch(() => {});
  };
  return (
    <div className="personalize">
      <h4>{t('personalize.instructions')}</h4>
      <p className="muted small">{t('personalize.description')}</p>
      <textarea
        className="input"
        rows={4}
        aria-label={t('personalize.instructions')}
        placeholder={t('personalize.placeholder')}
        value={data.custom_instructions}
        onChange={(e) => setData({ ...data, custom_instructions: e.target.value })}
      />
      <h4>{t('personalize.style')}</h4>
      <div className="choice-row">
        {data.styles.map((s) => (
          <button
            key={s.id}
            type="button"
            className={data.style === s.id ? 'chip on' : 'chip'}
            aria-pressed={data.style === s.id}
            onClick={() => setData({ ...data, style: s.id })}
          >
            {s.label}
          </button>
        ))}
      </div>
      <button type="button" className="btn" onClick={save}>
        {saved ? t('saved') : t('save')}
      </button>
    </div>
  );
}

function VoiceLanguage() {
  const { t } = useFrame();
  const [value, setValue] = useState(storedVoiceLang);
  return (
    <div className="voice-lang">
      <h4>{t('voice.title')}</h4>
      <p className="muted small">
        {t('common.language')} · {t('sec.voice')}
      </p>
      <select
        className="input"
        aria-label={t('voice.title')}
        value={value}
        onChange={(e) => {
          setValue(e.target.value);
          try {
            localStorage.setItem(VOICE_KEY, e.target.value);
          } catch {
            // the choice still applies to this page
          }
        }}
      >
        {VOICE_LANGS.map(([id, label]) => (
          <option key={id} value={id}>
            {label}
          </option>
        ))}
      </select>
    </div>
  );
}

/** The customize view. Sections owned by later features stay empty until they plug in. */
export function Settings({ slots = {} }: { slots?: Partial<Record<SettingsSlot, ComponentType>> }) {
  const { t } = useFrame();
  return (
    <div className="settings">
      <h1>{t('customize.title')}</h1>
      <p className="muted">{t('customize.description')}</p>
      <Section summary={t('customize.preferences')} hint={t('customize.preferenceHint')} open>
        <Preferences />
      </Section>
      <Section summary={t('customize.aboutYou')}>
        <PersonalizeFields />
        <VoiceLanguage />
        {/* The memory feature titles its own part. */}
        <Slot C={slots.memory} />
      </Section>
      <Section summary={t('customize.agents')}>
        <Slot C={slots.agents} />
      </Section>
      <Section summary={t('customize.commands')} hint="Skills">
        <Slot C={slots.commands} />
      </Section>
      <Section summary={t('customize.connectors')}>
        <Slot C={slots.connectors} />
        {slots.connectors && <p className="muted small">{t('connectors.explanation')}</p>}
      </Section>
      <Section summary={t('customize.team')}>
        <Slot C={slots.team} />
      </Section>
      <Section summary={t('customize.data')}>
        <Slot C={slots.knowledge} />
        <Slot C={slots.data} />
      </Section>
    </div>
  );
}
